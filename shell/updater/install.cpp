// Installing a verified release archive: unpack beside the installed folder, check, swap.
//
// The new folder is unpacked into "<lib>/.<name>.new-XXXXXX" on the same file system and
// exchanged with "<lib>/<name>" by one renameat2(RENAME_EXCHANGE). Whenever the process is
// stopped, "<lib>/<name>" is either the old folder or the new one, whole; what is left
// beside it is removed by the next installation.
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
#include <string>

#include "shell/updater.hpp"

namespace shell::updater {

namespace fs = std::filesystem;

namespace {

std::string system_error_text(int error) { return std::strerror(error); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Removes the staging folder unless released.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    std::error_code ignored;  // a leftover is removed by the next installation
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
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

// Whether a link at `entry` (relative to the new folder) pointing to `target` stays inside.
bool link_stays_inside(const fs::path& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  fs::path resolved = (entry.parent_path() / fs::path(target)).lexically_normal();
  if (resolved.empty() || resolved == ".") return true;
  for (const fs::path& part : resolved) {
    if (part == "..") return false;
  }
  return true;
}

Result<void> unpack(std::string_view bytes, const fs::path& root) {
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return fail("the update archive could not be opened: out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail(std::string("the update archive cannot be read: ") + archive_error_string(reader.get()));
  }
  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return fail(std::string("the update archive cannot be read: ") + archive_error_string(reader.get()));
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
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*relative, target)) {
        return fail("the update archive holds a link pointing outside its folder: " + name);
      }
    }
    archive_entry_set_pathname(entry, (root / *relative).c_str());
    // Never the archive's owner: the files belong to whoever installs.
    archive_entry_set_uid(entry, geteuid());
    archive_entry_set_gid(entry, getegid());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return fail("the update archive cannot be unpacked: " + std::string(archive_error_string(writer.get())));
    }
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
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

Result<void> install_archive(std::string_view archive, const InstalledCopy& copy) {
  std::error_code error;
  fs::path folder = fs::weakly_canonical(copy.folder, error);
  if (error) return fail("the installed folder cannot be found: " + error.message());
  fs::path lib = folder.parent_path();
  std::string name = folder.filename().string();

  // One installation into this folder at a time, across threads and processes alike.
  fs::path lock_path = lib / ("." + name + ".update-lock");
  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) {
    return fail("the update cannot be installed into " + lib.string() + ": " + system_error_text(errno));
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return fail("another update is being installed");
    return fail("the update cannot be installed into " + lib.string() + ": " + system_error_text(errno));
  }

  std::string staging_prefix = "." + name + ".new-";
  remove_leftovers(lib, staging_prefix);
  std::string pattern = (lib / (staging_prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return fail("the update cannot be installed into " + lib.string() + ": " + system_error_text(errno));
  }
  StagingFolder staging{fs::path(pattern)};
  // The new folder gets the installed folder's permissions, not mkdtemp's 0700.
  fs::permissions(staging.path(), fs::status(folder, error).permissions(), error);

  if (auto unpacked = unpack(archive, staging.path()); !unpacked) return unpacked;
  if (auto checked = check_executable(staging.path() / copy.executable.filename()); !checked) return checked;

  // Everything unpacked reaches the disk before the swap makes it the installed copy.
  FileDescriptor lib_fd(::open(lib.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lib_fd.get() < 0 || ::syncfs(lib_fd.get()) != 0) {
    return fail("the update cannot be written to disk: " + system_error_text(errno));
  }
  if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0) {
    return fail("the new version cannot be swapped in for " + folder.string() + ": " + system_error_text(errno));
  }
  ::fsync(lib_fd.get());
  // The staging folder now holds the old version; StagingFolder removes it.
  return {};
}

}  // namespace shell::updater
