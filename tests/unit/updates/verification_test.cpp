// What the updater accepts before anything is installed: the manifest, version precedence
// and minisign signatures made by the minisign program.
#include <gtest/gtest.h>

#include "shell/updater.hpp"
#include "update_fixture.hpp"

namespace {

using shell::updater::parse_manifest;
using shell::updater::select_download;
using shell::updater::verify_signature;
using update_test::Fixtures;

std::string failure(const shell::Result<void>& result) { return result ? "" : result.error().message; }

TEST(Manifest, reads_the_static_and_the_flat_form) {
  struct Case {
    const char* what;
    const char* body;
    const char* error;  // "" when the release and its download are read
  } cases[] = {
      {"static form",
       R"({"version":"1.1.0","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"https://h/a.tar.gz","signature":"c2ln"},"darwin-x86_64":{"url":"x","signature":"y"}}})",
       ""},
      {"flat form", R"({"version":"1.1.0","url":"https://h/a.tar.gz","signature":"c2ln"})", ""},
      {"this platform missing", R"({"version":"1.1.0","platforms":{"darwin-x86_64":{"url":"x","signature":"y"}}})",
       "the release manifest has no download for the platform linux-x86_64"},
      {"no download at all", R"({"version":"1.1.0"})",
       "the release manifest has no download for the platform linux-x86_64"},
      {"url of another type", R"({"version":"1.1.0","url":5,"signature":"c2ln"})",
       "the release manifest's `url` and `signature` for linux-x86_64 must be strings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto release = parse_manifest(c.body);
    ASSERT_TRUE(release) << release.error().message;
    EXPECT_EQ(release->version_text, "1.1.0");
    auto selected = select_download(*release, c.body, "linux-x86_64");
    EXPECT_EQ(failure(selected), c.error);
    if (selected) {
      EXPECT_EQ(release->download_url, "https://h/a.tar.gz");
      EXPECT_EQ(release->signature, "c2ln");
    }
  }
}

TEST(Manifest, refuses_what_is_not_a_readable_release) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"<html>", "the release manifest is not valid JSON"},
      {"[1]", "the release manifest is not a JSON object"},
      {R"({"notes":"n"})", "the release manifest has no `version` string"},
      {R"({"version":"1.1"})", "the release manifest's version is not a semantic version: 1.1"},
      {R"({"version":"1.1.0","notes":7})", "the release manifest's `notes` is not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto release = parse_manifest(c.body);
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().message, c.error);
  }
}

TEST(Manifest, orders_versions_by_semantic_versioning_precedence) {
  struct Case {
    const char* release;
    const char* running;
    bool newer;
  } cases[] = {
      {"1.0.4", "1.0.3", true},
      {"1.0.3", "1.0.3", false},
      {"1.0.2", "1.0.3", false},
      {"1.10.0", "1.9.0", true},
      {"2.0.0", "1.99.99", true},
      {"1.0.3-rc.1", "1.0.3", false},
      {"1.0.3", "1.0.3-rc.1", true},
      {"1.0.3-rc.10", "1.0.3-rc.2", true},
      {"1.0.3-beta", "1.0.3-alpha.9", true},
      {"1.0.3-alpha.1", "1.0.3-alpha", true},
      {"1.0.3+build.7", "1.0.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.release) + " against " + c.running);
    auto release = shell::SemVer::parse(c.release);
    auto running = shell::SemVer::parse(c.running);
    ASSERT_TRUE(release && running);
    EXPECT_EQ(*release > *running, c.newer);
  }
}

TEST(Manifest, reason_phrases_are_the_standard_ones) {
  EXPECT_EQ(shell::updater::reason_phrase(404), "Not Found");
  EXPECT_EQ(shell::updater::reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(shell::updater::reason_phrase(302), "Found");
  EXPECT_EQ(shell::updater::reason_phrase(299), "");
}

TEST(Signature, accepts_minisign_signatures_of_the_configured_key_only) {
  Fixtures& f = Fixtures::get();
  auto data_file = f.dir / "signed.bin";
  update_test::write_file(data_file, std::string("release bytes\0\x01\x02", 16));
  std::string data = update_test::read_file(data_file);
  std::string prehashed = f.signature_of(data_file, "release");
  std::string legacy = f.signature_of(data_file, "release", true);
  std::string by_other = f.signature_of(data_file, "other");
  std::string key = f.pubkey("release");

  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    std::string data;
    const char* error;
  } cases[] = {
      {"prehashed signature", key, prehashed, data, ""},
      {"legacy signature", key, legacy, data, ""},
      {"tampered data", key, prehashed, data + "x", "the update signature does not match the downloaded archive"},
      {"tampered data, legacy", key, legacy, data.substr(1),
       "the update signature does not match the downloaded archive"},
      {"signed by another key", key, by_other, data,
       "the update signature was made with another key than the update public key"},
      {"signature that is not Base64", key, "%%%", data, "the update signature is not valid Base64"},
      {"signature text that is not a minisign file", key, "aGVsbG8K", data,
       "the update signature is not a minisign signature"},
      {"public key that is not a minisign key", "aGVsbG8K", prehashed, data,
       "the update public key is not a minisign public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(failure(verify_signature(c.key, c.signature, c.data)), c.error);
  }
}

TEST(Signature, refuses_a_changed_trusted_comment) {
  Fixtures& f = Fixtures::get();
  auto data_file = f.dir / "commented.bin";
  update_test::write_file(data_file, "payload");
  f.signature_of(data_file, "release");
  std::string text = update_test::read_file(data_file.string() + ".release.minisig");
  text.replace(text.find("release archive"), 15, "release archivX");
  auto forged = f.dir / "forged.minisig";
  update_test::write_file(forged, text);
  std::string encoded = Fixtures::base64_of(forged);  // as a manifest would carry it
  EXPECT_EQ(failure(verify_signature(f.pubkey("release"), encoded, "payload")),
            "the trusted comment of the update signature does not match its signature");
}

}  // namespace
