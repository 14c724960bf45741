// Installing a verified release archive: unpack beside the installed folder, check, swap.
//
// The staging folder "<lib>/.<name>.new-XXXXXX" (only its owner may enter it) lies on the same
// file system as the installed folder. The archive is downloaded into it as "archive", the
// new folder unpacked into it as "<name>" and exchanged with "<lib>/<name>" by one
// renameat2(RENAME_EXCHANGE). Whenever the process is stopped, "<lib>/<name>" is either the old
// folder or the new one, whole; what is left beside it is removed by the next installation.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_descriptor.hpp"
#include "http.hpp"
#include "shell/updater.hpp"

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
    // Never the archive's owner: the files belong to whoever installs.
    archive_entry_set_uid(entry, geteuid());
    archive_entry_set_gid(entry, getegid());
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

// Removes what an interrupted installation left beside the installed folder.
void remove_leftovers(const fs::path& lib, const std::string& prefix) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(lib, error)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      std::error_code ignored;
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace

Result<Installation> Installation::begin(const InstalledCopy& copy) {
  std::error_code error;
  fs::path folder = fs::weakly_canonical(copy.folder, error);
  if (error) return fail("the installed folder cannot be found: " + error.message());
  fs::path lib = folder.parent_path();
  std::string name = folder.filename().string();

  // One installation into this folder at a time, across threads and processes alike.
  fs::path lock_path = lib / ("." + name + ".update-lock");
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    return fail("the update cannot be installed into " + lib.string() + ": " + system_error_text(errno));
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    int why = errno;
    ::close(lock);
    if (why == EWOULDBLOCK) return fail("another update is being installed");
    return fail("the update cannot be installed into " + lib.string() + ": " + system_error_text(why));
  }

  std::string staging_prefix = "." + name + ".new-";
  remove_leftovers(lib, staging_prefix);
  std::string pattern = (lib / (staging_prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    int why = errno;
    ::close(lock);
    return fail("the update cannot be installed into " + lib.string() + ": " + system_error_text(why));
  }
  return Installation(copy, std::move(folder), lock, fs::path(pattern));
}

Installation::Installation(InstalledCopy copy, fs::path folder, int lock, fs::path staging)
    : copy_(std::move(copy)), folder_(std::move(folder)), lock_(lock), staging_(std::move(staging)) {}

Installation::Installation(Installation&& other) noexcept
    : copy_(std::move(other.copy_)),
      folder_(std::move(other.folder_)),
      lock_(std::exchange(other.lock_, -1)),
      staging_(std::exchange(other.staging_, {})) {}

Installation::~Installation() {
  std::error_code ignored;  // a leftover is removed by the next installation
  if (!staging_.empty()) fs::remove_all(staging_, ignored);
  if (lock_ >= 0) ::close(lock_);
}

fs::path Installation::archive_path() const { return staging_ / "archive"; }

Result<void> Installation::install(const fs::path& archive) {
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

  // Everything unpacked reaches the disk before the swap makes it the installed copy.
  FileDescriptor lib_fd(::open(lib.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lib_fd.get() < 0 || ::syncfs(lib_fd.get()) != 0) {
    return fail("the update cannot be written to disk: " + system_error_text(errno));
  }
  if (::renameat2(AT_FDCWD, unpacked.c_str(), AT_FDCWD, folder_.c_str(), RENAME_EXCHANGE) != 0) {
    return fail("the new version cannot be swapped in for " + folder_.string() + ": " + system_error_text(errno));
  }
  ::fsync(lib_fd.get());
  // The staging folder now holds the old version; it is removed with the installation.
  return {};
}

Result<void> install_archive(const fs::path& archive, const InstalledCopy& copy) {
  auto installation = Installation::begin(copy);
  if (!installation) return std::unexpected(installation.error());
  return installation->install(archive);
}

}  // namespace shell::updater
