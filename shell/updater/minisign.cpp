// minisign signatures (Ed25519), checked with libsodium.
//
// Public key file: "untrusted comment: ...\n" + Base64("Ed" + key id (8) + key (32)).
// Signature file:  "untrusted comment: ...\n" + Base64(algorithm (2) + key id (8) + signature (64))
//                  + "\ntrusted comment: TEXT\n" + Base64(signature over signature + TEXT).
// Algorithm "ED" signs the BLAKE2b-512 hash of the data, legacy "Ed" the data itself; only
// "ED" is accepted.
#include <sodium.h>

#include <array>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "shell/updater_testing.hpp"

namespace shell::updater {

namespace {

// Only the prefix of the first line is checked; the untrusted text after it is never read.
constexpr std::string_view kUntrusted = "untrusted comment:";
// Includes the trailing space, so the text after it is exactly the part the global signature
// covers.
constexpr std::string_view kTrusted = "trusted comment: ";

// Decodes standard padded Base64 and skips CR and LF. The buffer is sized to the input length,
// which is always enough because decoded data is shorter. The end pointer must reach the end of
// the input, so trailing characters after valid Base64 are an error rather than ignored.
Result<std::vector<unsigned char>> decode_base64(std::string_view text, std::string_view what) {
  std::vector<unsigned char> bytes(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail(std::string(what) + " is not valid Base64");
  }
  bytes.resize(length);
  return bytes;
}

// Splits on LF and drops one trailing CR per line, so CRLF files read the same. A final newline
// adds no empty line: "a\nb\n" gives ["a", "b"]. Empty text gives no lines, and blank lines in the
// middle are kept as empty entries.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The key id lets a signature made with another key be refused before the archive is hashed.
struct PublicKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// The key is encoded twice. The Base64 setting decodes to the text of a minisign key file, and
// that file's second line is itself Base64 of the raw key bytes.
Result<PublicKey> read_public_key(std::string_view pubkey_base64) {
  auto file = decode_base64(pubkey_base64, "the update public key");
  if (!file) return std::unexpected(file.error());
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("the update public key is not a minisign public key");
  }
  auto bytes = decode_base64(lines[1], "the update public key");
  if (!bytes) return std::unexpected(bytes.error());
  // Requires exactly 2 + 8 + 32 = 42 bytes, starting with the algorithm bytes "Ed"; shorter or
  // longer keys are refused.
  if (bytes->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail("the update public key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, crypto_sign_PUBLICKEYBYTES);
  return key;
}

}  // namespace

// Returns the trusted comment only after two checks pass: the Ed25519 signature over the archive's
// BLAKE2b-512 hash, and the global signature over that signature plus the comment. The comment's
// contents are not inspected here; callers pass it to check_signed_release.
Result<std::string> verify_signature(std::string_view pubkey_base64, std::string_view signature_base64,
                                     const std::filesystem::path& path) {
  // sodium_init may be called on every verification; a negative result means failure, while
  // repeated calls return a non-negative value.
  if (sodium_init() < 0) return fail("the signature library could not be initialised");
  auto key = read_public_key(pubkey_base64);
  if (!key) return std::unexpected(key.error());

  auto file = decode_base64(signature_base64, "the update signature");
  if (!file) return std::unexpected(file.error());
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the update signature is not a minisign signature");
  }
  auto signature = decode_base64(lines[1], "the update signature");
  if (!signature) return std::unexpected(signature.error());
  // Exactly 2 + 8 + 64 = 74 bytes: algorithm, key id and signature.
  if (signature->size() != 2 + 8 + crypto_sign_BYTES) return fail("the update signature is not a minisign signature");
  const unsigned char* algorithm = signature->data();
  const unsigned char* key_id = signature->data() + 2;
  const unsigned char* sig = signature->data() + 10;
  if (algorithm[0] == 'E' && algorithm[1] == 'd') {
    // Checking it would mean holding the whole archive at once; minisign has signed in the
    // prehashed form by default for years, and the release tool never asks for the legacy one.
    return fail(
        "the update signature is in minisign's legacy form, which is not accepted: sign the release in the "
        "default (prehashed) form");
  }
  if (algorithm[0] != 'E' || algorithm[1] != 'D') return fail("the update signature uses an unsupported algorithm");
  if (std::memcmp(key_id, key->key_id.data(), 8) != 0) {
    return fail("the update signature was made with another key than the update public key");
  }

  // The file is hashed in pieces: memory stays the same whatever its size.
  crypto_generichash_state state;
  // No key and a 64-byte output give the BLAKE2b-512 digest that the "ED" form signs.
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("the downloaded archive cannot be read: " + path.string());
  std::vector<char> piece(64 * 1024);
  // The loop stops once a read reaches end of file, after the final short piece counted by gcount
  // is hashed. For example, a 150 KiB file is hashed as two 64 KiB pieces and then 22 KiB.
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (in.gcount() > 0) {
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(piece.data()),
                                static_cast<unsigned long long>(in.gcount()));
    }
  }
  // bad() separates a real read error from the end-of-file state that normally ends the loop.
  if (in.bad()) return fail("the downloaded archive cannot be read: " + path.string());
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
  crypto_generichash_final(&state, hash.data(), hash.size());
  if (crypto_sign_verify_detached(sig, hash.data(), hash.size(), key->key.data()) != 0) {
    return fail("the update signature does not match the downloaded archive");
  }

  // The global signature covers the signature and the trusted comment.
  std::string_view trusted = lines[2].substr(kTrusted.size());
  auto global = decode_base64(lines[3], "the update signature");
  if (!global) return std::unexpected(global.error());
  // The global signature must be exactly 64 bytes.
  if (global->size() != crypto_sign_BYTES) return fail("the update signature is not a minisign signature");
  // The signed message is the 64 signature bytes followed by the trusted text, without its prefix
  // or line ending.
  std::vector<unsigned char> covered(sig, sig + crypto_sign_BYTES);
  covered.insert(covered.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), covered.data(), covered.size(), key->key.data()) != 0) {
    return fail("the trusted comment of the update signature does not match its signature");
  }
  return std::string(trusted);
}

// Reads tab-separated fields; for example, "x:1\tversion:1.4.0\tplatform:linux-x86_64" gives
// version "1.4.0" and platform "linux-x86_64". Fields with other names are skipped. Both names are
// required, each at most once and with a non-empty value.
Result<SignedRelease> read_signed_release(std::string_view trusted_comment) {
  std::optional<std::string> version, platform;
  bool repeated = false;
  while (true) {
    std::size_t end = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, end);
    // Matches by prefix and keeps the rest of the field. A second match sets repeated instead of
    // quietly replacing the value.
    auto take = [&](std::string_view name, std::optional<std::string>& into) {
      if (!field.starts_with(name)) return;
      if (into) repeated = true;
      into = std::string(field.substr(name.size()));
    };
    take("version:", version);
    take("platform:", platform);
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  if (repeated || !version || !platform || version->empty() || platform->empty()) {
    return fail("the trusted comment of the update signature does not name the release's version and platform");
  }
  return SignedRelease{std::move(*version), std::move(*platform)};
}

// Ties the signed comment to the announced update. Version and platform must match as exact text,
// and the signed version must then be strictly newer than update.current_version by
// semantic-version order. A version that does not parse on either side fails.
Result<void> check_signed_release(std::string_view trusted_comment, const Update& update) {
  auto signed_release = read_signed_release(trusted_comment);
  if (!signed_release) return std::unexpected(signed_release.error());
  if (signed_release->version != update.version) {
    return fail("the update archive is signed as version " + signed_release->version +
                ", not as the announced version " + update.version);
  }
  if (signed_release->platform != update.target) {
    return fail("the update archive is signed for the platform " + signed_release->platform + ", not for " +
                update.target);
  }
  auto version = SemVer::parse(signed_release->version);
  auto running = SemVer::parse(update.current_version);
  // An equal version fails, so reinstalling the running release is refused.
  if (!version || !running || !(*version > *running)) {
    return fail("the update archive's version " + signed_release->version + " is not newer than the running version " +
                update.current_version);
  }
  return {};
}

}  // namespace shell::updater
