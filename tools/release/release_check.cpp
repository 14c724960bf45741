// Checks a release as every client will, with the client's own code, for the release tool:
//
//   varnu-release-check version VERSION
//       whether clients read VERSION as a version;
//   varnu-release-check archive ARCHIVE SIGNATURE PUBKEY VERSION TARGET PROGRAM
//       whether a client accepts ARCHIVE: SIGNATURE (the .minisig file) checked with PUBKEY
//       (the minisign public key file) in the prehashed form, its trusted comment naming
//       VERSION and TARGET, and the archive unpacked (into a temporary folder, removed
//       afterwards) within the ceilings into a folder holding the runnable program PROGRAM.
//
// Exits 0 when a client accepts it, 1 with the client's refusal on standard error, 2 when
// called wrongly.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <sodium.h>

#include "shell/updater.hpp"

namespace {

// The Base64 of a file's whole text, the form the manifest and the configuration carry.
shell::Result<std::string> base64_of_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return shell::fail(std::string(path) + " cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string data = text.str();
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

int refused(const shell::Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "version" && argc == 3) {
    auto readable = shell::updater::check_release_version(argv[2]);
    return readable ? 0 : refused(readable.error());
  }
  if (mode == "archive" && argc == 8) {
    auto signature = base64_of_file(argv[3]);
    if (!signature) return refused(signature.error());
    auto pubkey = base64_of_file(argv[4]);
    if (!pubkey) return refused(pubkey.error());
    auto checked = shell::updater::check_release(argv[2], *signature, *pubkey, argv[5], argv[6], argv[7]);
    if (!checked) return refused(checked.error());
    return 0;
  }
  std::fprintf(stderr,
               "usage: varnu-release-check version VERSION\n"
               "       varnu-release-check archive ARCHIVE SIGNATURE PUBKEY VERSION TARGET PROGRAM\n");
  return 2;
}
