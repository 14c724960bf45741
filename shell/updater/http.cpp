#include "http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "shell/file_descriptor.hpp"

namespace shell::updater {

namespace {

// Where a transfer's body goes: false when it could not be kept (the text says why).
using Sink = std::function<bool(const char* data, std::size_t length)>;

struct Transfer {
  CURL* curl = nullptr;
  enum class Body { decoded, as_served } body = Body::decoded;
  const RequestBounds* bounds = nullptr;
  Sink sink;
  const DownloadChunkHook* on_chunk = nullptr;
  std::uint64_t received = 0;
  enum class Stop { none, too_large, unwanted_status, sink_failed } stop = Stop::none;
  std::string sink_failure;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  // Only a 2xx answer's body is of use; any other status is answered without reading on.
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    transfer->stop = Transfer::Stop::unwanted_status;
    return 0;
  }
  // Counted as it arrives, after any content decoding: neither a body without a length nor
  // one that decodes to far more than was sent gets past the ceiling.
  transfer->received += length;
  if (transfer->received > transfer->bounds->ceiling) {
    transfer->stop = Transfer::Stop::too_large;
    return 0;
  }
  if (!transfer->sink(data, length)) {
    transfer->stop = Transfer::Stop::sink_failed;
    return 0;
  }
  if (transfer->on_chunk && *transfer->on_chunk) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    std::optional<std::uint64_t> total;
    if (announced >= 0) total = static_cast<std::uint64_t>(announced);
    (*transfer->on_chunk)(length, total);
  }
  return length;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

// Runs the transfer; answers the status, or the failure.
Result<long> perform(const std::string& url, std::string_view accept, std::string_view user_agent, Transfer& transfer) {
  init_http();
  const RequestBounds& bounds = *transfer.bounds;
  if (!is_https(url)) return fail("the address of " + std::string(bounds.body_name) + " is not https: " + url);

  // Everything the handle points to outlives it: the handle is declared last.
  std::string accept_header = "Accept: " + std::string(accept);
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(curl_slist_append(nullptr, accept_header.c_str()));
  std::string agent(user_agent);
  char error_text[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("the HTTP client could not be created");
  transfer.curl = curl.get();

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* bundle = std::getenv("CURL_CA_BUNDLE"); bundle != nullptr && *bundle != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
  }
  // The whole request, from the name look-up to the last byte, ends at its deadline; a
  // connection that stalls for a minute ends before that.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds.deadline.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  // An announced length past the ceiling is refused before the body is read.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bounds.ceiling));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (transfer.body == Transfer::Body::decoded) {
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  } else {
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  }
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  auto started = std::chrono::steady_clock::now();
  CURLcode code = curl_easy_perform(c);
  auto elapsed = std::chrono::steady_clock::now() - started;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  std::string body_name(bounds.body_name);
  switch (transfer.stop) {
    case Transfer::Stop::too_large:
      return fail(body_name + " is larger than " + size_text(bounds.ceiling));
    case Transfer::Stop::unwanted_status:
      return status;
    case Transfer::Stop::sink_failed:
      return fail(transfer.sink_failure);
    case Transfer::Stop::none:
      break;
  }
  if (code == CURLE_FILESIZE_EXCEEDED) return fail(body_name + " is larger than " + size_text(bounds.ceiling));
  // libcurl's timers may fire a little before our own clock has seen the deadline pass; a
  // second of slack still tells the deadline from a stall, which takes a minute to notice.
  if (code == CURLE_OPERATION_TIMEDOUT && elapsed + std::chrono::seconds(1) >= bounds.deadline) {
    return fail(body_name + " did not arrive within " + duration_text(bounds.deadline));
  }
  // The address asked for is https (checked above): only a redirect can lead elsewhere.
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    return fail("the update server redirected the request to an address that is not https");
  }
  if (code != CURLE_OK) {
    return fail(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  }
  return status;
}

}  // namespace

void init_http() {
  static std::once_flag global_init;
  std::call_once(global_init, [] {
    // The TLS library is not torn down at exit: a check may still run on the update thread
    // when the process ends, and must not meet freed TLS state.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

Result<HttpResponse> http_get(const std::string& url, std::string_view accept, std::string_view user_agent,
                              const RequestBounds& bounds) {
  HttpResponse response;
  Transfer transfer;
  transfer.bounds = &bounds;
  transfer.sink = [&response](const char* data, std::size_t length) {
    response.body.append(data, length);
    return true;
  };
  auto status = perform(url, accept, user_agent, transfer);
  if (!status) return std::unexpected(status.error());
  response.status = *status;
  if (response.status < 200 || response.status > 299) response.body.clear();
  return response;
}

Result<long> http_download(const std::string& url, std::string_view accept, std::string_view user_agent,
                           const RequestBounds& bounds, const std::filesystem::path& path,
                           const DownloadChunkHook& on_chunk) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (file.get() < 0) {
    return fail(std::string(bounds.body_name) + " cannot be saved: " + std::strerror(errno));
  }
  Transfer transfer;
  transfer.body = Transfer::Body::as_served;
  transfer.bounds = &bounds;
  transfer.on_chunk = &on_chunk;
  transfer.sink = [&file, &transfer](const char* data, std::size_t length) {
    while (length > 0) {
      ssize_t written = ::write(file.get(), data, length);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        transfer.sink_failure = std::string(transfer.bounds->body_name) +
                                " cannot be saved: " + std::strerror(written < 0 ? errno : ENOSPC);
        return false;
      }
      data += written;
      length -= static_cast<std::size_t>(written);
    }
    return true;
  };
  return perform(url, accept, user_agent, transfer);
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, const char*> units[] = {
      {std::uint64_t{1} << 30, " GiB"}, {std::uint64_t{1} << 20, " MiB"}, {std::uint64_t{1} << 10, " KiB"}};
  for (const auto& [size, name] : units) {
    if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + name;
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string duration_text(std::chrono::milliseconds duration) {
  auto count = duration.count();
  auto named = [](long long n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); };
  if (count > 0 && count % 60'000 == 0) return named(count / 60'000, "minute");
  if (count > 0 && count % 1'000 == 0) return named(count / 1'000, "second");
  return named(count, "millisecond");
}

}  // namespace shell::updater
