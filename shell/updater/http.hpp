// HTTPS GET for the updater, through libcurl.
#pragma once

#include <string>
#include <string_view>

#include "shell/updater.hpp"

namespace shell::updater {

struct HttpResponse {
  long status = 0;
  std::string body;
};

// GETs `url` (https only, redirects to https followed) with the given Accept header and
// user-agent; certificates are checked against the system's authorities, or against the
// bundle named by CURL_CA_BUNDLE when that is set. Answers any status the server gave; a
// failure is a network or TLS failure, with libcurl's description.
// Sets up the HTTP library for the process; http_get does so on first use otherwise.
void init_http();

Result<HttpResponse> http_get(const std::string& url, std::string_view accept, std::string_view user_agent,
                              const DownloadChunkHook& on_chunk = {});

}  // namespace shell::updater
