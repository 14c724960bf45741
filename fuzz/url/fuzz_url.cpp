// Fuzzes the URL parser: no crash, and the serialisation of a parsed URL parses back to
// the same serialisation. Also exercises relative parsing, setters and form-urlencoded,
// and checks that Punycode decodes what it encodes and that NFC is idempotent.
//   build/fuzz/url/fuzz_url -max_total_time=30 fuzz/url/corpus
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "normalize.hpp"
#include "punycode.hpp"
#include "url/url.hpp"

namespace {

void check_round_trip(const url::Url& u) {
  auto again = url::Url::parse(u.href());
  if (!again || again->href() != u.href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  auto u = url::Url::parse(input);
  if (u) {
    check_round_trip(*u);
    (void)u->origin().serialize();
  }

  // The same input relative to a base, then a setter fed with it.
  static const auto base = url::Url::parse("https://user:pw@example.com:8080/a/b/c?q#f");
  auto relative = url::Url::parse(input, &*base);
  if (relative) check_round_trip(*relative);

  url::Url target = *base;
  switch (size % 10) {
    case 0:
      target.set_protocol(input);
      break;
    case 1:
      target.set_username(input);
      break;
    case 2:
      target.set_password(input);
      break;
    case 3:
      target.set_host(input);
      break;
    case 4:
      target.set_hostname(input);
      break;
    case 5:
      target.set_port(input);
      break;
    case 6:
      target.set_pathname(input);
      break;
    case 7:
      target.set_search(input);
      break;
    case 8:
      target.set_hash(input);
      break;
    default:
      target.set_href(input);
      break;
  }
  check_round_trip(target);

  // The input read as code points, three bytes each (kept to scalar values).
  std::u32string text;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    char32_t cp = (static_cast<char32_t>(data[i]) << 16 | data[i + 1] << 8 | data[i + 2]) % 0x110000;
    if (cp >= 0xD800 && cp <= 0xDFFF) cp -= 0x800;
    text.push_back(cp);
  }
  std::string encoded;
  url::detail::punycode_encode(text, encoded);
  std::u32string decoded;
  if (!url::detail::punycode_decode(encoded, decoded) || decoded != text) std::abort();
  url::detail::normalize_nfc(text);
  std::u32string again = text;
  url::detail::normalize_nfc(again);
  if (again != text || !url::detail::is_nfc(text)) std::abort();

  auto pairs = url::parse_form_urlencoded(input);
  if (url::parse_form_urlencoded(url::serialize_form_urlencoded(pairs)) != pairs) std::abort();
  (void)url::percent_decode(input);
  return 0;
}
