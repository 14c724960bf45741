// Fixtures of the updater tests: a test certificate authority, minisign keys made by the
// minisign program, release archives, and the HTTPS update server on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/install.hpp"
#include "shell/json.hpp"
#include "shell/updater.hpp"

extern char** environ;

namespace update_test {

namespace fs = std::filesystem;

inline std::string quote(const fs::path& path) { return "'" + path.string() + "'"; }

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Runs a shell command line; fails the test when it does not succeed.
inline void run(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(status, 0) << "command failed: " << command;
}

inline std::string fixtures_script() { return UPDATE_FIXTURES_PY; }

// Everything made once per test process, under a private temporary folder.
struct Fixtures {
  fs::path dir;

  static Fixtures& get() {
    static Fixtures fixtures;
    return fixtures;
  }

  static std::string base64_of(const fs::path& file) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data = read_file(file), out;
    for (std::size_t i = 0; i < data.size(); i += 3) {
      unsigned n = static_cast<unsigned char>(data[i]) << 16;
      if (i + 1 < data.size()) n |= static_cast<unsigned char>(data[i + 1]) << 8;
      if (i + 2 < data.size()) n |= static_cast<unsigned char>(data[i + 2]);
      out += alphabet[(n >> 18) & 63];
      out += alphabet[(n >> 12) & 63];
      out += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
      out += i + 2 < data.size() ? alphabet[n & 63] : '=';
    }
    return out;
  }

  // The Base64-of-file-text forms the configuration and the manifest carry.
  std::string pubkey(const std::string& name) { return base64_of(dir / (name + ".pub")); }
  // Signed with `key`; the trusted comment names the release as the release tool does, unless
  // another comment is given.
  std::string signature_of(const fs::path& file, const std::string& key, const std::string& version = "1.1.0",
                           const std::string& platform = "linux-x86_64", bool legacy = false) {
    return signature_with_comment(file, key, release_comment(version, platform, file.filename().string()), legacy);
  }
  std::string signature_with_comment(const fs::path& file, const std::string& key, const std::string& comment,
                                     bool legacy = false) {
    fs::path sig = file.string() + "." + key + ".minisig";
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(dir / (key + ".key")) + " -x " + quote(sig) +
        " -t '" + comment + "' -m " + quote(file));
    return base64_of(sig);
  }
  // The trusted comment tools/release/make_release.py writes.
  static std::string release_comment(const std::string& version, const std::string& platform, const std::string& file) {
    return "timestamp:1765886400\tfile:" + file + "\tversion:" + version + "\tplatform:" + platform;
  }

  // A tar.gz of the entries given as JSON (see update_fixtures.py).
  fs::path archive(const std::string& name, const shell::Json& entries) {
    fs::path out = dir / "archives" / name;
    fs::create_directories(out.parent_path());
    fs::path listing = dir / "archives" / (name + ".json");
    write_file(listing, entries.dump());
    run("/usr/bin/python3 " + quote(fixtures_script()) + " archive " + quote(out) + " \"$(cat " + quote(listing) +
        ")\"");
    return out;
  }

  // A release of a program folder holding a runnable `varnu-cloud` that prints `marker`.
  fs::path release_archive(const std::string& name, const std::string& marker) {
    return archive(name,
                   shell::Json::array(
                       {{{"name", "./"}, {"type", "dir"}},
                        {{"name", "./varnu-cloud"}, {"content", "#!/bin/sh\necho " + marker + "\n"}, {"mode", "755"}},
                        {{"name", "./data/readme.txt"}, {"content", marker}}}));
  }

 private:
  Fixtures() {
    char pattern[] = "/tmp/updater-test.XXXXXX";
    dir = ::mkdtemp(pattern);
    run("/usr/bin/python3 " + quote(fixtures_script()) + " ca " + quote(dir / "tls"));
    // A second authority, which the update server's certificate does not come from.
    run("/usr/bin/python3 " + quote(fixtures_script()) + " ca " + quote(dir / "tls-other"));
    run("/usr/bin/python3 " + quote(fixtures_script()) + " key " + quote(dir) + " release");
    run("/usr/bin/python3 " + quote(fixtures_script()) + " key " + quote(dir) + " other");
    ::setenv("CURL_CA_BUNDLE", (dir / "tls" / "ca.pem").c_str(), 1);
  }
  ~Fixtures() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// The HTTPS update server (update_server.py) on a fixed loopback port, serving `root`.
class UpdateServer {
 public:
  explicit UpdateServer(int port) : port_(port) {
    Fixtures& fixtures = Fixtures::get();
    root_ = fixtures.dir / ("served-" + std::to_string(port));
    fs::remove_all(root_);
    fs::create_directories(root_);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string port_text = std::to_string(port);
    std::string cert = (fixtures.dir / "tls" / "server.pem").string();
    std::string key = (fixtures.dir / "tls" / "server.key").string();
    std::string root = root_.string();
    std::string script = UPDATE_SERVER_PY;
    std::vector<char*> argv = {const_cast<char*>("/usr/bin/python3"),
                               script.data(),
                               const_cast<char*>("--port"),
                               port_text.data(),
                               const_cast<char*>("--root"),
                               root.data(),
                               const_cast<char*>("--cert"),
                               cert.data(),
                               const_cast<char*>("--key"),
                               key.data(),
                               nullptr};
    posix_spawn(&pid_, "/usr/bin/python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // "ready" once it listens; the pipe stays open while the server runs.
    output_ = out[0];
    std::string seen;
    char c = 0;
    while (seen.size() < 5) {
      ssize_t got = ::read(output_, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      seen += c;
    }
    if (seen != "ready") ADD_FAILURE() << "the update server did not start on port " << port << ": " << seen;
  }
  ~UpdateServer() {
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  UpdateServer(const UpdateServer&) = delete;

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }
  const fs::path& root() const { return root_; }

  void serve(const std::string& path, std::string_view body) { write_file(root_ / path, body); }
  void serve_file(const std::string& path, const fs::path& file) {
    fs::copy_file(file, root_ / path, fs::copy_options::overwrite_existing);
  }
  void answer_status(const std::string& path, int status) {
    write_file(root_ / (path + ".status"), std::to_string(status));
  }
  void delay(const std::string& path, double seconds) {
    write_file(root_ / (path + ".delay"), std::to_string(seconds));
  }
  void truncate(const std::string& path) { write_file(root_ / (path + ".truncate"), ""); }
  // The next request of `path` is answered only after release(path); its answer is decided,
  // and the request logged, when it arrives.
  void gate(const std::string& path) { write_file(root_ / (path + ".gate"), ""); }
  void release(const std::string& path) {
    fs::remove(root_ / (path + ".gate"));
    fs::remove(root_ / (path + ".gated"));
  }
  // A body of `bytes` spaces without a length, or with it announced.
  void endless(const std::string& path, std::uint64_t bytes, bool announced = false) {
    write_file(root_ / (path + ".endless"), std::to_string(bytes) + (announced ? " announced" : ""));
  }
  // A gzip-encoded body decoding to `bytes` spaces.
  void bomb(const std::string& path, std::uint64_t bytes) {
    write_file(root_ / (path + ".bomb"), std::to_string(bytes));
  }
  // The body one byte every `seconds`.
  void trickle(const std::string& path, double seconds) {
    write_file(root_ / (path + ".trickle"), std::to_string(seconds));
  }
  void redirect(const std::string& path, const std::string& to) { write_file(root_ / (path + ".redirect"), to); }
  // `path` as it is, labelled with the content encoding `name`.
  void label_encoding(const std::string& path, const std::string& name) {
    write_file(root_ / (path + ".encoding"), name);
  }
  // Every request of `path` waits until unhold(path).
  void hold(const std::string& path) { write_file(root_ / (path + ".hold"), ""); }
  void unhold(const std::string& path) { fs::remove(root_ / (path + ".hold")); }
  // Forgets what `path` answered: no body, status, delay or any other way of answering.
  void reset(const std::string& path) {
    for (const char* suffix :
         {"", ".status", ".delay", ".truncate", ".endless", ".bomb", ".trickle", ".redirect", ".encoding"})
      fs::remove(root_ / (path + suffix));
  }

  // The requests seen so far, in order.
  std::vector<shell::Json> requests() const {
    std::vector<shell::Json> seen;
    std::ifstream log(root_ / "requests.log");
    for (std::string line; std::getline(log, line);) seen.push_back(shell::Json::parse(line));
    return seen;
  }
  std::vector<std::string> request_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : requests()) paths.push_back(request["path"]);
    return paths;
  }
  void clear_requests() { fs::remove(root_ / "requests.log"); }

 private:
  int port_;
  fs::path root_;
  pid_t pid_ = -1;
  int output_ = -1;
};

// An installed copy under a fresh prefix: lib/varnu-cloud/varnu-cloud printing "old".
struct Installed {
  fs::path prefix;
  shell::InstalledCopy copy;

  Installed() {
    char pattern[] = "/tmp/updater-install.XXXXXX";
    prefix = ::mkdtemp(pattern);
    copy.folder = prefix / "lib" / "varnu-cloud";
    copy.executable = copy.folder / "varnu-cloud";
    copy.desktop_entry = prefix / "share" / "applications" / "zozer.varnu.app.desktop";
    write_file(copy.executable, "#!/bin/sh\necho old\n");
    fs::permissions(copy.executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    write_file(copy.folder / "data" / "readme.txt", "old");
    write_file(copy.desktop_entry, "[Desktop Entry]\n");
  }
  ~Installed() { fs::remove_all(prefix); }

  std::string program() const { return read_file(copy.executable); }
  // Everything in lib/ beside the installed folder and the lock file.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(prefix / "lib")) {
      std::string name = entry.path().filename().string();
      if (name != "varnu-cloud" && name != ".varnu-cloud.update-lock") names.push_back(name);
    }
    return names;
  }
};

// The update server of the test build's endpoint, started on first use.
inline UpdateServer& server() {
  static UpdateServer instance(47802);
  return instance;
}

// An updater of version 1.0.3 that asks the test server, as `installed` when given.
inline shell::Updater test_updater(std::optional<shell::InstalledCopy> installed = std::nullopt) {
  auto endpoint = url::Url::parse(server().url("latest.json"));
  return shell::Updater{
      .endpoints = {*endpoint},
      .pubkey = Fixtures::get().pubkey("release"),
      .current_version = *shell::SemVer::parse("1.0.3"),
      .identifier = "zozer.varnu.app",
      .target = "linux-x86_64",
      .user_agent = "varnu-cloud/1.0.3",
      .installed = std::move(installed),
  };
}

// The process's peak resident memory (VmHWM), in bytes.
inline std::uint64_t peak_rss() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
// Starts the peak anew from the memory in use now; false when the system does not let it.
inline bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

}  // namespace update_test
