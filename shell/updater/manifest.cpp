// The release manifest and the HTTP reason phrases the updater reports.
#include "shell/json.hpp"
#include "shell/updater_testing.hpp"

namespace shell::updater {

namespace {

// Reads an optional string member. A missing key and a JSON null both give an empty optional, so a
// manifest may leave the member out. Any other non-string value is an error that names the key.
Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("the release manifest's `") + key + "` is not a string");
  return std::optional<std::string>(it->get<std::string>());
}

// Parses without exceptions: the third argument false makes malformed input come back as a
// discarded value, which is turned into an error here. A valid document that is an array or a
// scalar is refused too, so callers can always use find on the result.
Result<Json> parse_object(std::string_view body) {
  Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded()) return fail("the release manifest is not valid JSON");
  if (!manifest.is_object()) return fail("the release manifest is not a JSON object");
  return manifest;
}

}  // namespace

// Chosen at compile time from the compiler's architecture macros. The result is the key
// select_download looks up in the manifest's "platforms" object. An architecture not listed gets
// "linux-unknown", which a manifest would have to name to offer that machine a platform-specific
// download.
std::string_view current_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

// Reads only the fields shared by every platform. "version" is required and must parse as a
// semantic version, while "notes" and "pub_date" may be absent or null. The download fields are
// left to select_download, which parses the same body again.
Result<Release> parse_manifest(std::string_view body) {
  auto manifest = parse_object(body);
  if (!manifest) return std::unexpected(manifest.error());
  auto version = manifest->find("version");
  if (version == manifest->end() || !version->is_string()) {
    return fail("the release manifest has no `version` string");
  }
  Release release;
  // The text is kept as given alongside its parsed form: the text is reported and compared to the
  // signed comment, while the parsed value orders releases.
  release.version_text = version->get<std::string>();
  auto parsed = SemVer::parse(release.version_text);
  if (!parsed) return fail("the release manifest's version is not a semantic version: " + release.version_text);
  release.version = std::move(*parsed);
  auto notes = optional_text(*manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto date = optional_text(*manifest, "pub_date");
  if (!date) return std::unexpected(date.error());
  release.date = std::move(*date);
  return release;
}

// Fills in the release's download address and signature. With a "platforms" object, only the entry
// named by target is read; for example, target "linux-x86_64" reads platforms["linux-x86_64"].url.
// Without one, url and signature come from the manifest's top level. The release is changed only
// when every check passes.
Result<void> select_download(Release& release, std::string_view body, std::string_view target) {
  auto manifest = parse_object(body);
  if (!manifest) return std::unexpected(manifest.error());
  // Defaults to the whole manifest, so a single-platform manifest with no "platforms" map still
  // works.
  const Json* entry = &*manifest;
  if (auto platforms = manifest->find("platforms"); platforms != manifest->end()) {
    if (!platforms->is_object()) return fail("the release manifest's `platforms` is not an object");
    auto found = platforms->find(target);
    if (found == platforms->end()) {
      return fail("the release manifest has no download for the platform " + std::string(target));
    }
    if (!found->is_object())
      return fail("the release manifest's entry for " + std::string(target) + " is not an object");
    entry = &*found;
  }
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  // A missing url or signature gives the same message as an absent platform entry.
  if (url == entry->end() || signature == entry->end()) {
    return fail("the release manifest has no download for the platform " + std::string(target));
  }
  if (!url->is_string() || !signature->is_string()) {
    return fail("the release manifest's `url` and `signature` for " + std::string(target) + " must be strings");
  }
  // The archive is fetched over https only; a manifest naming anything else is of no use.
  std::string address = url->get<std::string>();
  // The address must parse as a URL before its scheme is checked, so text that is not a URL at all
  // fails with this same message.
  auto parsed = url::Url::parse(address);
  if (!parsed || parsed->scheme() != "https") {
    return fail("the release manifest's download address for " + std::string(target) + " is not https: " + address);
  }
  release.download_url = std::move(address);
  release.signature = signature->get<std::string>();
  return {};
}

// Maps an HTTP status code to its standard reason phrase for error messages. Codes not in the
// table, including zero or negative values, give an empty string, and a message then ends with the
// bare number.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace shell::updater
