// A small HTTP/1.1 server on 127.0.0.1 (a free port): GET answers the page registered for the
// request's path (query ignored), POST /report hands its body to a callback on the server's
// thread. One server is one origin; a test runs several to get several origins.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace e2e {

// Serves one connection at a time on a single background thread. The only state that thread shares
// with callers is pages_ (guarded by mutex_) and stop_. The report callback runs on that thread,
// so whatever it touches must be safe to reach from there.
class RoutedServer {
 public:
  using ReportHandler = std::function<void(std::string body)>;

  // The address is zeroed, so the port is 0 and the kernel picks a free one; getsockname then
  // reads the chosen port back into the same struct. On any failure the socket is closed before
  // throwing, so a failed construction leaves no descriptor open.
  explicit RoutedServer(ReportHandler on_report) : on_report_(std::move(on_report)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 32) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ::close(fd_);
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // The port must be known before the thread starts, because origin() may be called as soon as
    // the constructor returns.
    port_ = ntohs(address.sin_port);
    // Started last, after fd_ is listening, because serve() polls fd_ right away.
    thread_ = std::thread([this] { serve(); });
  }
  // serve() checks stop_ after each 100 ms poll timeout, so join waits at most about that long
  // plus any request being handled. fd_ is closed only after the thread can no longer use it.
  ~RoutedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  RoutedServer(const RoutedServer&) = delete;
  RoutedServer& operator=(const RoutedServer&) = delete;

  // No trailing slash: callers append a path such as "/page.html".
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // May run while the server is serving; the lock pairs with the lookup in handle(). Registering
  // the same path again replaces the page.
  void add_page(std::string path, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[std::move(path)] = std::move(html);
  }

 private:
  // A poll with a timeout is used instead of a blocking accept, so a stop request is noticed
  // within 100 ms.
  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  // Waits up to 5 s for data. Returns false on timeout, read error or peer close (read gives 0),
  // and each of these ends the caller's read loop.
  static bool read_more(int client, std::string& into) {
    pollfd readable{client, POLLIN, 0};
    if (::poll(&readable, 1, 5000) <= 0) return false;
    char chunk[8192];
    ssize_t n = ::read(client, chunk, sizeof chunk);
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Reads until the blank line that ends the head; body starts with whatever arrived after it. For
  // example, "POST /report?x=1 HTTP/1.1" gives method "POST", target "/report?x=1" and path
  // "/report".
  void handle(int client) {
    std::string request;
    std::size_t head_end;
    while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
      if (!read_more(client, request)) return;
    }
    std::string head = request.substr(0, head_end);
    std::string body = request.substr(head_end + 4);
    std::size_t first_space = head.find(' ');
    std::size_t second_space = head.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos) return;
    std::string method = head.substr(0, first_space);
    std::string target = head.substr(first_space + 1, second_space - first_space - 1);
    std::string path = target.substr(0, target.find_first_of("?#"));

    if (method == "POST") {
      std::size_t length = 0;
      // The leading CRLF keeps the match off the request line. If both spellings appear, the later
      // one in this list wins. With no header, length stays 0 and no body is awaited.
      for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        if (auto at = head.find(name); at != std::string::npos) {
          length = std::strtoul(head.c_str() + at + std::char_traits<char>::length(name), nullptr, 10);
        }
      }
      // Bytes beyond length are dropped by the substr below.
      while (body.size() < length && read_more(client, body)) {
      }
      // Every POST gets 204 whatever its path, and the reply goes out before the callback runs.
      answer(client, 204, "text/plain", "");
      if (path == "/report") on_report_(body.substr(0, length));
      return;
    }
    // The page is copied under the lock and written outside it, so a slow client never blocks
    // add_page.
    std::string page;
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      if (auto it = pages_.find(path); it != pages_.end()) {
        page = it->second;
        found = true;
      }
    }
    if (found)
      answer(client, 200, "text/html; charset=utf-8", page);
    else
      answer(client, 404, "text/plain", "not found");
  }

  // Only 200 and 204 get their own text; any other status is sent as "Not Found". Connection:
  // close matches serve() closing each socket after one reply. The wildcard CORS header lets pages
  // from other origins read the answer. The write loop resends after partial writes and stops at
  // the first error.
  static void answer(int client, int status, const std::string& type, const std::string& body) {
    std::string text = status == 200 ? "OK" : status == 204 ? "No Content" : "Not Found";
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\nContent-Type: " + type +
                      "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                      body;
    std::size_t sent = 0;
    while (sent < out.size()) {
      ssize_t n = ::write(client, out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  ReportHandler on_report_;
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it from another thread while serve() reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace e2e
