// The two custom schemes of every web view: "app" serves the shell's pages, "ipc" carries
// page commands to the host and their answers back.
#include <sys/socket.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "gtk_engine.hpp"
#include "shell/file_descriptor.hpp"

namespace shell::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string_view body,
            SoupMessageHeaders* extra_headers = nullptr) {
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                        soup_status_get_phrase(static_cast<guint>(status)));
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Pages read the media type from the headers too (fetch's Response.headers).
  SoupMessageHeaders* headers = extra_headers != nullptr ? soup_message_headers_ref(extra_headers)
                                                         : soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the reference
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The path of `uri` as sent (still percent-encoded), or none when it is not an address on
// the "localhost" host.
std::optional<std::string> localhost_path(const char* uri) {
  GUri* parsed = g_uri_parse(uri, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::optional<std::string> path;
  const char* host = g_uri_get_host(parsed);
  if (host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0) {
    path = g_uri_get_path(parsed);
    if (path->empty()) *path = "/";
  }
  g_uri_unref(parsed);
  return path;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& engine = *static_cast<GtkEngine*>(data);
  std::optional<std::string> path = localhost_path(webkit_uri_scheme_request_get_uri(request));
  std::optional<AppPageResponse> page;
  if (path && engine.host() != nullptr) page = engine.host()->on_app_page_request(*path);
  if (!page) {
    finish(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  std::string_view bytes(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
  // App pages may be framed by app pages only. (WebKitGTK does not apply this policy to
  // documents of a custom scheme; the page bridge enforces the same rule in every frame.)
  SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Content-Security-Policy", "frame-ancestors 'self'");
  soup_message_headers_append(headers.get(), "X-Frame-Options", "SAMEORIGIN");
  finish(request, 200, page->mime_type.empty() ? "application/octet-stream" : page->mime_type, bytes, headers.get());
}

// A JSON string holding `text` (plain ASCII texts of this file only).
std::string json_string(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Reads at most `limit` + 1 bytes of the body: enough to tell that it is too long.
Result<std::string> read_body(WebKitURISchemeRequest* request, std::size_t limit) {
  auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string body;
  if (!stream) return body;  // a POST without a body
  char chunk[16384];
  while (body.size() <= limit) {
    GError* raw = nullptr;
    gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, &raw);
    GErrorPtr error(raw);
    if (n < 0) return fail("cannot read the request body: " + error_text(error.get(), "read failed"));
    if (n == 0) break;
    body.append(chunk, std::min(static_cast<std::size_t>(n), limit + 1 - body.size()));
  }
  return body;
}

void answer_ipc(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, int status,
                std::string_view body) {
  SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  if (origin) soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", origin->c_str());
  soup_message_headers_append(headers.get(), "Cache-Control", "no-store");
  finish(request, status, "application/json", body, headers.get());
}

// The body of a streamed answer: one end of a socket pair, whose other end WebKit reads as the
// response body. WebKit drops its end when the calling document goes (navigation, frame
// removed, web process ended), which this end sees at once as a hang-up.
//
// WebKit reads the socket as fast as it is written and keeps what the document has not read
// in the web process, so what waits here is only what WebKit has not taken yet. The shell
// bounds what it hands over with what the document has acknowledged (EventRegistry::send).
class SocketStream final : public PageStream, public std::enable_shared_from_this<SocketStream> {
 public:
  SocketStream(FileDescriptor fd, std::function<void()> on_gone) : fd_(std::move(fd)), on_gone_(std::move(on_gone)) {
    watch_ = g_unix_fd_add(fd_.get(), static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), &SocketStream::on_hang_up, this);
  }
  ~SocketStream() override {
    if (watch_ != 0) g_source_remove(watch_);
    if (out_watch_ != 0) g_source_remove(out_watch_);
  }

  Result<void> write_line(std::string_view line) override {
    if (gone_ || finishing_) return {};
    std::string queued;
    queued.reserve(line.size() + 1);
    queued.append(line).push_back('\n');
    queued_.push_back(std::move(queued));
    flush();
    return {};
  }

  // Keeps itself until what is queued has been taken (or the document has gone), then closes
  // its end: the document reads the end of the answer after the last line.
  void finish() override {
    if (finishing_ || gone_) return;
    finishing_ = true;
    on_gone_ = nullptr;
    if (queued_.empty()) return close_now();
    self_ = shared_from_this();
  }

 private:
  void flush() {
    while (!queued_.empty() && !gone_) {
      const std::string& front = queued_.front();
      ssize_t sent = ::send(fd_.get(), front.data() + offset_, front.size() - offset_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) {
        offset_ += static_cast<std::size_t>(sent);
        if (offset_ == front.size()) {
          queued_.pop_front();
          offset_ = 0;
        }
      } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (out_watch_ == 0) out_watch_ = g_unix_fd_add(fd_.get(), G_IO_OUT, &SocketStream::on_writable, this);
        return;
      } else if (sent < 0 && errno == EINTR) {
        continue;
      } else {
        lose();
        return;
      }
    }
    if (finishing_ && queued_.empty()) close_now();
  }

  // A finished answer has handed everything over: closing this end lets WebKit read its end.
  void close_now() {
    if (watch_ != 0) g_source_remove(watch_);
    if (out_watch_ != 0) g_source_remove(out_watch_);
    watch_ = out_watch_ = 0;
    fd_.reset();
    gone_ = true;
    self_.reset();  // the caller holds a reference for as long as it runs
  }

  // The document has gone: tell the owner from the loop, never from inside a write.
  void lose() {
    if (gone_) return;
    gone_ = true;
    queued_.clear();
    if (out_watch_ != 0) g_source_remove(out_watch_);
    out_watch_ = 0;
    if (watch_ != 0) g_source_remove(watch_);
    watch_ = g_idle_add(&SocketStream::on_lost, this);
  }

  static gboolean on_hang_up(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<SocketStream*>(data);
    auto keep = std::move(self->self_);  // a finishing stream ends here
    self->watch_ = 0;
    self->gone_ = true;
    self->queued_.clear();
    self->notify();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_lost(gpointer data) {
    auto* self = static_cast<SocketStream*>(data);
    auto keep = std::move(self->self_);
    self->watch_ = 0;
    self->notify();
    return G_SOURCE_REMOVE;
  }
  static gboolean on_writable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<SocketStream*>(data);
    auto keep = self->self_;  // flush may close a finishing stream, which lets itself go
    self->out_watch_ = 0;
    self->flush();
    return G_SOURCE_REMOVE;
  }

  // Last thing a callback does: the owner may destroy this stream.
  void notify() {
    if (out_watch_ != 0) g_source_remove(out_watch_);
    out_watch_ = 0;
    auto on_gone = std::move(on_gone_);
    on_gone_ = nullptr;
    if (on_gone) on_gone();
  }

  FileDescriptor fd_;
  std::function<void()> on_gone_;
  guint watch_ = 0;
  guint out_watch_ = 0;
  bool gone_ = false;
  bool finishing_ = false;
  std::deque<std::string> queued_;      // lines not yet taken, each with its newline
  std::size_t offset_ = 0;              // bytes of the first queued line already taken
  std::shared_ptr<SocketStream> self_;  // while finishing
};

Result<std::shared_ptr<PageStream>> open_stream(WebKitURISchemeRequest* request,
                                                const std::optional<std::string>& origin,
                                                std::function<void()> on_gone) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return fail(std::string("cannot open an event channel: ") + g_strerror(errno));
  }
  FileDescriptor read_end(fds[0]), write_end(fds[1]);
  auto body = adopt(g_unix_input_stream_new(read_end.release(), TRUE));  // the stream closes it
  auto response = adopt(webkit_uri_scheme_response_new(body.get(), -1));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "application/x-ndjson");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", "application/x-ndjson");
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (origin) soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin->c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the reference
  auto stream = std::make_shared<SocketStream>(std::move(write_end), std::move(on_gone));
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  return stream;
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& engine = *static_cast<GtkEngine*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  std::optional<std::string> origin = header(headers, "Origin");

  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || g_strcmp0(method, "POST") != 0) {
    answer_ipc(request, origin, 405, json_string("page commands must be sent with POST"));
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::optional<WindowId> window = view != nullptr ? engine.window_of_view(view) : std::nullopt;
  if (!window || engine.host() == nullptr) {
    answer_ipc(request, origin, 400, json_string("window not found"));
    return;
  }
  std::optional<std::string> path = localhost_path(webkit_uri_scheme_request_get_uri(request));
  GCharPtr command(path ? g_uri_unescape_string(path->c_str() + 1, nullptr) : nullptr);
  if (!command) {
    answer_ipc(request, origin, 400, json_string("invalid command address"));
    return;
  }
  IpcRequest ipc;
  ipc.window = *window;
  ipc.command = command.get();
  ipc.origin = origin;
  ipc.frame_url = header(headers, kFrameUrlHeader.data());
  // The body is read only once the shell has allowed the call, and only up to its bound.
  auto held = std::make_shared<MainLoopPtr<WebKitURISchemeRequest>>(
      static_cast<WebKitURISchemeRequest*>(g_object_ref(request)));
  ipc.read_body = [held](std::size_t limit) { return read_body(held->get(), limit); };
  ipc.open_stream = [held, origin](std::function<void()> on_gone) {
    return open_stream(held->get(), origin, std::move(on_gone));
  };

  // Callable from any thread, more than once (engine.hpp): the first answer counts and takes
  // the engine's one hop to the loop, also from the main thread, so that it never re-enters
  // the handler still on the stack. A request whose document has gone meanwhile was stopped
  // by WebKit, which drops its answer.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  IpcResponder respond = [held, origin, answered, life = engine.life()](IpcResponse response) {
    if (answered->exchange(true)) return;
    post_to_main_loop([held, origin, life, response = std::move(response)] {
      auto alive = life.lock();
      if (!alive || alive->engine == nullptr) return;
      if (response.streamed) return;  // the stream answered the request when it opened
      int status = response.status == 200 || response.status == 413 ? response.status : 400;
      answer_ipc(held->get(), origin, status, response.body);
    });
  };
  engine.host()->on_ipc_request(std::move(ipc), std::move(respond));
}

}  // namespace

void register_schemes(WebKitWebContext* context, GtkEngine& engine) {
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, &engine, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, &engine, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {"app", "ipc"}) {
    // Secure, or https pages could not reach them; CORS-enabled so that pages of other
    // origins may read the answers (the handler checks the origin itself).
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace shell::gtk
