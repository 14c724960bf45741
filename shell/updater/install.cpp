// Installing a verified release archive: unpack beside the installed folder, check, swap.
//
// The staging folder "<lib>/.<name>.new-XXXXXX" (only its owner may enter it) lies on the same
// file system as the installed folder. The archive is downloaded into it as "archive", the
// new folder unpacked into it as "<name>" and exchanged with "<lib>/<name>" by one
// renameat2(RENAME_EXCHANGE). Whenever the process is stopped, "<lib>/<name>" is either the old
// folder or the new one, whole; what is left beside it is removed by the next check or
// installation. A file system that cannot exchange two folders is found out before anything
// is downloaded.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http.hpp"
#include "shell/file_descriptor.hpp"
#include "shell/updater_testing.hpp"

namespace shell::updater {

namespace fs = std::filesystem;

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The entry's path inside the new folder, or none when it would land outside it.
std::optional<fs::path> inside_path(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  fs::path relative = fs::path(name).lexically_normal();
  if (relative.empty() || relative == ".") return fs::path(".");
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  if (relative.is_absolute()) return std::nullopt;
  return relative;
}

// Why a symbolic link's target is refused, or none. A target stays a plain path down from the
// link's own folder: not absolute and never climbing with "..", so that no chain of links can
// lead outside the new folder (whether a link passes through another is checked once all
// links are known).
std::optional<std::string> refused_link_target(std::string_view target) {
  if (target.empty() || target.front() == '/') return "pointing outside its folder";
  for (const fs::path& part : fs::path(target)) {
    if (part == "..") return "whose target climbs with \"..\"";
  }
  return std::nullopt;
}

// A symbolic link unpacked: where it is, and the path (inside the new folder) it leads to.
struct UnpackedLink {
  std::string name;
  fs::path path;
  fs::path target;
};

// The first link whose target passes through another link on its way, or none.
const UnpackedLink* link_through_link(const std::vector<UnpackedLink>& links) {
  std::set<fs::path> paths;
  for (const UnpackedLink& link : links) paths.insert(link.path);
  for (const UnpackedLink& link : links) {
    // The folders on the way; the target itself may be a link (a chain, which stays inside).
    fs::path prefix;
    for (const fs::path& part : link.target.parent_path()) {
      prefix /= part;
      if (paths.contains(prefix)) return &link;
    }
  }
  return nullptr;
}

Result<void> unpack(const fs::path& archive_file, const fs::path& root) {
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return fail("the update archive could not be opened: out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_filename(reader.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail(std::string("the update archive cannot be read: ") + archive_error_string(reader.get()));
  }
  std::uint64_t entries = 0;
  std::uint64_t unpacked = 0;
  std::vector<UnpackedLink> links;
  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return fail(std::string("the update archive cannot be read: ") + archive_error_string(reader.get()));
    }
    if (++entries > kUnpackedEntriesCeiling) {
      return fail("the update archive holds more than " + std::to_string(kUnpackedEntriesCeiling) + " entries");
    }
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    auto relative = inside_path(name);
    if (!relative) return fail("the update archive holds an entry outside its folder: " + name);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
      auto linked = inside_path(hardlink);
      if (!linked || *linked == ".")
        return fail("the update archive holds a link pointing outside its folder: " + name);
      archive_entry_set_hardlink(entry, (root / *linked).c_str());
    }
    auto type = archive_entry_filetype(entry);
    if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return fail("the update archive holds an entry that is not a file, folder or link: " + name);
    }
    if (*relative == ".") continue;  // the folder itself
    if (type == AE_IFLNK && hardlink == nullptr) {
      const char* target = archive_entry_symlink(entry);
      std::string target_text = target ? target : "";
      if (auto refused = refused_link_target(target_text)) {
        return fail("the update archive holds a link " + *refused + ": " + name);
      }
      links.push_back({name, *relative, (relative->parent_path() / target_text).lexically_normal()});
    }
    // The size the entry declares is what it may write (a sparse file's holes included).
    la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (size < 0 || static_cast<std::uint64_t>(size) > kUnpackedCeiling - unpacked) {
      return fail("the update archive unpacks to more than " + size_text(kUnpackedCeiling));
    }
    unpacked += static_cast<std::uint64_t>(size);
    archive_entry_set_pathname(entry, (root / *relative).c_str());
    // Never the archive's owner: the files belong to whoever installs. Nor its setuid and
    // setgid bits, nor a mode that lets any other user change the program.
    archive_entry_set_uid(entry, geteuid());
    archive_entry_set_gid(entry, getegid());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & ~static_cast<mode_t>(S_ISUID | S_ISGID | S_IWOTH));
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return fail("the update archive cannot be unpacked: " + std::string(archive_error_string(writer.get())));
    }
    if (size > 0) {
      const void* block = nullptr;
      size_t length = 0;
      la_int64_t offset = 0;
      while ((status = archive_read_data_block(reader.get(), &block, &length, &offset)) == ARCHIVE_OK) {
        if (offset < 0 || static_cast<std::uint64_t>(offset) + length > static_cast<std::uint64_t>(size)) {
          return fail("the update archive unpacks to more than " + size_text(kUnpackedCeiling));
        }
        if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK) {
          return fail("the update archive cannot be unpacked: " + std::string(archive_error_string(writer.get())));
        }
      }
      if (status != ARCHIVE_EOF) {
        return fail(std::string("the update archive cannot be read: ") + archive_error_string(reader.get()));
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return fail("the update archive cannot be unpacked: " + std::string(archive_error_string(writer.get())));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return fail("the update archive cannot be unpacked: " + std::string(archive_error_string(writer.get())));
  }
  if (const UnpackedLink* through = link_through_link(links)) {
    return fail("the update archive holds a link whose target passes through another link: " + through->name);
  }
  return {};
}

// The new folder must hold its executable, as a runnable regular file.
Result<void> check_executable(const fs::path& executable) {
  std::error_code error;
  auto status = fs::symlink_status(executable, error);
  if (error || !fs::is_regular_file(status)) {
    return fail("the update archive does not hold the program " + executable.filename().string());
  }
  if (::access(executable.c_str(), X_OK) != 0) {
    return fail("the program in the update archive is not executable");
  }
  char magic[4] = {0};
  std::ifstream file(executable, std::ios::binary);
  file.read(magic, sizeof magic);
  bool elf = file.gcount() == 4 && std::memcmp(magic,
                                               "\x7f"
                                               "ELF",
                                               4) == 0;
  bool script = file.gcount() >= 2 && magic[0] == '#' && magic[1] == '!';
  if (!elf && !script) return fail("the program in the update archive is not a runnable program");
  return {};
}

// Removes what interrupted installations left beside the installed folder: the staging
// folders "<prefix>*" in `lib`.
Result<void> remove_leftovers(const fs::path& lib, const std::string& prefix) {
  std::error_code error;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(lib, error)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  if (error) return fail(lib.string() + ": " + error.message());
  for (const fs::path& path : found) {
    if (auto removed = remove_tree(path); !removed) return removed;
  }
  return {};
}

std::string lock_path_of(const fs::path& folder) {
  return (folder.parent_path() / ("." + folder.filename().string() + ".update-lock")).string();
}

std::string staging_prefix_of(const fs::path& folder) { return "." + folder.filename().string() + ".new-"; }

// Names `version` in the unpacked folder, in place of whatever the archive put there.
Result<void> write_version(const fs::path& folder, std::string_view version) {
  fs::path file = folder / kVersionFileName;
  if (auto removed = remove_tree(file); !removed) return removed;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << version << "\n";
  out.close();
  if (!out) return fail("the update's version cannot be written to " + file.string());
  std::error_code ignored;  // the file is readable by everyone, as `cmake --install` leaves it
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ignored);
  return {};
}

// Makes two folders in `staging` and exchanges them, as the installation will exchange the
// new folder with the installed one; a file system that cannot is refused before anything
// is downloaded.
Result<void> check_swap(const fs::path& staging) {
  fs::path first = staging / "swap-a";
  fs::path second = staging / "swap-b";
  if (::mkdir(first.c_str(), 0700) != 0 || ::mkdir(second.c_str(), 0700) != 0) {
    return fail("the update cannot be installed into " + staging.parent_path().string() + ": " +
                system_error_text(errno));
  }
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    int why = errno;
    if (why == EINVAL || why == ENOSYS || why == EOPNOTSUPP) {
      return fail("updates cannot be installed on the file system of " + staging.parent_path().string() +
                  ": it cannot swap two folders in one step (" + system_error_text(why) + ")");
    }
    return fail("the update cannot be installed into " + staging.parent_path().string() + ": " +
                system_error_text(why));
  }
  ::rmdir(first.c_str());
  ::rmdir(second.c_str());
  return {};
}

}  // namespace

Result<void> remove_tree(const fs::path& path) {
  auto failed = [&path](int error) { return fail(path.string() + " cannot be removed: " + system_error_text(error)); };
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT ? Result<void>{} : failed(errno);
  if (S_ISDIR(status.st_mode)) {
    // A folder its owner may not write (an archive's 0555 folder) keeps its entries otherwise.
    if ((status.st_mode & S_IRWXU) != S_IRWXU && ::chmod(path.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0) {
      return failed(errno);
    }
    std::error_code error;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(path, error)) entries.push_back(entry.path());
    if (error) return fail(path.string() + " cannot be removed: " + error.message());
    for (const fs::path& entry : entries) {
      if (auto removed = remove_tree(entry); !removed) return removed;
    }
    if (::rmdir(path.c_str()) != 0) return failed(errno);
    return {};
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(errno);
  return {};
}

Result<std::optional<SemVer>> installed_version(const fs::path& folder) {
  fs::path file = folder / kVersionFileName;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(file, error))) return std::optional<SemVer>{};
    return fail("the installed folder's version file " + file.string() + " cannot be read");
  }
  std::string text(64, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  auto version = SemVer::parse(text);
  if (!version) return fail("the installed folder's version file " + file.string() + " does not name a version");
  return std::optional<SemVer>(std::move(*version));
}

void remove_interrupted(const fs::path& folder) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(folder, error);
  if (error) return;
  // Only while no installation runs: its staging folder is not a leftover.
  FileDescriptor lock(::open(lock_path_of(resolved).c_str(), O_RDWR | O_CLOEXEC));
  if (!lock.valid() || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return;
  // A check does not fail for what it could not clear: the next installation clears it or
  // says why it cannot.
  (void)remove_leftovers(resolved.parent_path(), staging_prefix_of(resolved));
}

Result<Installation> Installation::begin(const InstalledCopy& copy) {
  std::error_code error;
  fs::path folder = fs::weakly_canonical(copy.folder, error);
  if (error) return fail("the installed folder cannot be found: " + error.message());
  fs::path lib = folder.parent_path();

  // One installation into this folder at a time, across threads and processes alike.
  std::string lock_path = lock_path_of(folder);
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.valid()) {
    int why = errno;
    struct stat status;
    if ((why == EACCES || why == EPERM) && ::lstat(lock_path.c_str(), &status) == 0 && status.st_uid != ::geteuid()) {
      return fail("the update cannot be installed: its lock file " + lock_path +
                  " belongs to another user (an update run as that user, such as root, left it) and cannot be "
                  "opened (" +
                  system_error_text(why) + "); remove that file and update again");
    }
    return fail("the update cannot be installed into " + lib.string() + ": " + system_error_text(why));
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    int why = errno;
    if (why == EWOULDBLOCK) return fail("another update is being installed");
    return fail("the update cannot be installed into " + lib.string() + ": " + system_error_text(why));
  }

  std::string staging_prefix = staging_prefix_of(folder);
  if (auto removed = remove_leftovers(lib, staging_prefix); !removed) {
    return fail("the update cannot be installed: what an earlier update left cannot be removed: " +
                removed.error().message + "; remove it and update again");
  }
  std::string pattern = (lib / (staging_prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("the update cannot be installed into " + lib.string() + ": " + system_error_text(errno));
  }
  Installation installation(copy, std::move(folder), std::move(lock), fs::path(pattern));
  if (auto swappable = check_swap(installation.staging_); !swappable) return std::unexpected(swappable.error());
  return installation;
}

Installation::Installation(InstalledCopy copy, fs::path folder, FileDescriptor lock, fs::path staging)
    : copy_(std::move(copy)), folder_(std::move(folder)), lock_(std::move(lock)), staging_(std::move(staging)) {}

Installation::Installation(Installation&& other) noexcept
    : copy_(std::move(other.copy_)),
      folder_(std::move(other.folder_)),
      lock_(std::move(other.lock_)),
      staging_(std::exchange(other.staging_, {})) {}

Installation::~Installation() {
  if (staging_.empty()) return;
  // Removed while the lock is still held; the lock closes after this body.
  if (auto removed = remove_tree(staging_); !removed) {
    std::fprintf(stderr, "updater: the update's staging folder is left behind: %s\n", removed.error().message.c_str());
  }
}

fs::path Installation::archive_path() const { return staging_ / "archive"; }

Result<void> Installation::check_newer(std::string_view version) const {
  auto installed = installed_version(folder_);
  if (!installed) return fail("the update cannot be installed: " + installed.error().message);
  if (!*installed) return {};  // a folder installed before folders named their version
  auto release = SemVer::parse(version);
  if (!release) return fail("the update's version is not a semantic version: " + std::string(version));
  if (!(*release > **installed)) {
    return fail("the update to version " + std::string(version) + " was not installed: the installed folder " +
                folder_.string() + " already holds version " + (*installed)->to_string());
  }
  return {};
}

Result<void> Installation::install(const fs::path& archive, std::string_view version) {
  std::error_code error;
  fs::path lib = folder_.parent_path();
  fs::path unpacked = staging_ / folder_.filename();
  if (!fs::create_directory(unpacked, error) || error) {
    return fail("the update cannot be installed into " + lib.string() + ": " + error.message());
  }
  // The new folder gets the installed folder's permissions.
  fs::permissions(unpacked, fs::status(folder_, error).permissions(), error);

  if (auto done = unpack(archive, unpacked); !done) return done;
  if (auto checked = check_executable(unpacked / copy_.executable.filename()); !checked) return checked;
  if (auto named = write_version(unpacked, version); !named) return named;

  // Everything unpacked reaches the disk before the swap makes it the installed copy.
  FileDescriptor lib_fd(::open(lib.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lib_fd.get() < 0 || ::syncfs(lib_fd.get()) != 0) {
    return fail("the update cannot be written to disk: " + system_error_text(errno));
  }
  // The folder may have been replaced since the installation began (by hand, or by a package
  // manager, while this process ran): what it holds now decides.
  if (auto newer = check_newer(version); !newer) return newer;
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, folder_.c_str(), RENAME_EXCHANGE) != 0) {
    return fail("the new version cannot be swapped in for " + folder_.string() + ": " + system_error_text(errno));
  }
  ::fsync(lib_fd.get());
  // The staging folder now holds the old version; it is removed with the installation.
  return {};
}

Result<void> install_archive(const fs::path& archive, const InstalledCopy& copy, std::string_view version) {
  auto installation = Installation::begin(copy);
  if (!installation) return std::unexpected(installation.error());
  if (auto newer = installation->check_newer(version); !newer) return newer;
  return installation->install(archive, version);
}

Result<void> check_release_version(std::string_view version) {
  if (!SemVer::parse(version)) {
    return fail("the version " + std::string(version) +
                " is not one clients read: Semantic Versioning, each number at most 18446744073709551615");
  }
  return {};
}

Result<void> check_release(const fs::path& archive, std::string_view signature_base64, std::string_view pubkey_base64,
                           std::string_view version, std::string_view target, std::string_view program) {
  if (auto readable = check_release_version(version); !readable) return readable;
  auto comment = verify_signature(pubkey_base64, signature_base64, archive);
  if (!comment) return std::unexpected(comment.error());
  auto named = read_signed_release(*comment);
  if (!named) return std::unexpected(named.error());
  if (named->version != version || named->platform != target) {
    return fail("the signature names version " + named->version + " for " + named->platform + ", not " +
                std::string(version) + " for " + std::string(target));
  }
  // Unpacked as a client unpacks it, into a folder of the program's name.
  std::string pattern = (fs::temp_directory_path() / "release-check.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail("no temporary folder: " + system_error_text(errno));
  struct RemoveFolder {
    fs::path path;
    ~RemoveFolder() { (void)remove_tree(path); }
  } trial{pattern};
  fs::path folder = trial.path / std::string(program);
  if (::mkdir(folder.c_str(), 0755) != 0) return fail(folder.string() + ": " + system_error_text(errno));
  if (auto done = unpack(archive, folder); !done) return done;
  return check_executable(folder / std::string(program));
}

}  // namespace shell::updater
