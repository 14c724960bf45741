// HTTPS GET for the updater, through libcurl.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/updater_testing.hpp"

namespace shell::updater {

// Sets up the HTTP library for the process; the requests do so on first use otherwise.
void init_http();

// What one request may take, and what its body is called in the failure texts ("the release
// manifest", "the update archive").
struct RequestBounds {
  std::string_view body_name;
  std::uint64_t ceiling;  // decoded bytes of the body
  std::chrono::milliseconds deadline;
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty unless the status is 2xx
};

// GETs `url` (https only, redirects to https followed) with the given Accept header and
// user-agent; certificates are checked against the system's authorities, or against the
// bundle named by CURL_CA_BUNDLE when that is set. Any content encoding is asked for and
// decoded. Answers
// any status the server gave, with the body of a 2xx answer; fails with a network or TLS
// failure (libcurl's description), a redirect to an address that is not https, a body past
// the ceiling or a request past its deadline.
Result<HttpResponse> http_get(const std::string& url, std::string_view accept, std::string_view user_agent,
                              const RequestBounds& bounds);

// The same, with the body of a 2xx answer written to the file at `path` instead of memory,
// byte for byte as served: no content encoding is asked for, and a body labelled with one
// (a .tar.gz served as "Content-Encoding: gzip") is kept as it is, since that is what was
// signed. Answers the status.
Result<long> http_download(const std::string& url, std::string_view accept, std::string_view user_agent,
                           const RequestBounds& bounds, const std::filesystem::path& path,
                           const DownloadChunkHook& on_chunk);

// "1 MiB", "256 MiB", "30 seconds", "30 minutes": the ceilings and deadlines as the failure
// texts name them.
std::string size_text(std::uint64_t bytes);
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace shell::updater
