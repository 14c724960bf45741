// Fixtures of the updater tests: a test certificate authority, minisign keys made by the
// minisign program, release archives, and the HTTPS update server on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/json.hpp"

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
  std::string signature_of(const fs::path& file, const std::string& key, bool legacy = false) {
    fs::path sig = file.string() + "." + key + ".minisig";
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quote(dir / (key + ".key")) + " -x " + quote(sig) +
        " -t 'release archive' -m " + quote(file));
    return base64_of(sig);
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
  // Forgets what `path` answered: no body, status, delay or truncation.
  void reset(const std::string& path) {
    for (const char* suffix : {"", ".status", ".delay", ".truncate"}) fs::remove(root_ / (path + suffix));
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

}  // namespace update_test
