// What the updater accepts before anything is installed: the manifest, version precedence
// and minisign signatures made by the minisign program.
#include <gtest/gtest.h>

#include "shell/updater_testing.hpp"
#include "update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using shell::updater::parse_manifest;
using shell::updater::select_download;
using shell::updater::verify_signature;
using update_test::Fixtures;

// Turns a void result into the text the cases compare: the empty string on success, otherwise the
// error's message, so success and each failure fit in one column of expected strings.
std::string failure(const shell::Result<void>& result) { return result ? "" : result.error().message; }

// Parsing must succeed for every case, including those with no usable download. Only
// select_download, which gets the raw body as well as the parsed release, reports a missing
// platform entry or a mistyped `url`.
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
    // The download is chosen for linux-x86_64, so the static form's darwin-x86_64 entry is never
    // picked.
    auto selected = select_download(*release, c.body, "linux-x86_64");
    EXPECT_EQ(failure(selected), c.error);
    // The URL and signature are checked only after a successful selection, because that is when
    // they are filled in.
    if (selected) {
      EXPECT_EQ(release->download_url, "https://h/a.tar.gz");
      EXPECT_EQ(release->signature, "c2ln");
    }
  }
}

// Each body stops at a different check: JSON syntax, the top-level type, a missing version, a
// version without three parts ("1.1"), and a mistyped optional `notes`. The message must match
// exactly.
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

// Components compare as numbers, so 1.10.0 beats 1.9.0. A pre-release ranks below its release,
// numeric identifiers compare numerically (rc.10 over rc.2), and words compare as text (beta over
// alpha.9). A longer identifier list beats its prefix, and build metadata is ignored, so
// 1.0.3+build.7 is not newer than 1.0.3.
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
    // Only operator> is exercised, and equal precedence must give false.
    EXPECT_EQ(*release > *running, c.newer);
  }
}

TEST(Manifest, reason_phrases_are_the_standard_ones) {
  EXPECT_EQ(shell::updater::reason_phrase(404), "Not Found");
  EXPECT_EQ(shell::updater::reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(shell::updater::reason_phrase(302), "Found");
  // 299 has no standard phrase, so the result is empty.
  EXPECT_EQ(shell::updater::reason_phrase(299), "");
}

// One data file is signed three ways through the fixture: prehashed with the "release" key, in
// legacy form (the trailing true) with the same key, and prehashed with the "other" key.
TEST(Signature, accepts_prehashed_minisign_signatures_of_the_configured_key_only) {
  Fixtures& f = Fixtures::get();
  auto data_file = f.dir / "signed.bin";
  // The explicit length 16 keeps the bytes after the embedded NUL. Without it the content would
  // end at "release bytes".
  update_test::write_file(data_file, std::string("release bytes\0\x01\x02", 16));
  std::string prehashed = f.signature_of(data_file, "release");
  std::string legacy = f.signature_of(data_file, "release", "1.1.0", "linux-x86_64", true);
  std::string by_other = f.signature_of(data_file, "other");
  std::string key = f.pubkey("release");
  auto tampered = f.dir / "tampered.bin";
  // The same bytes plus one appended byte, so the prehashed signature of the original must no
  // longer match.
  update_test::write_file(tampered, update_test::read_file(data_file) + "x");

  struct Case {
    const char* what;
    std::string key;
    std::string signature;
    fs::path data;
    const char* error;
  } cases[] = {
      {"prehashed signature", key, prehashed, data_file, ""},
      {"legacy signature, which signs the whole file at once", key, legacy, data_file,
       "the update signature is in minisign's legacy form, which is not accepted: sign the release in the default "
       "(prehashed) form"},
      {"tampered data", key, prehashed, tampered, "the update signature does not match the downloaded archive"},
      {"signed by another key", key, by_other, data_file,
       "the update signature was made with another key than the update public key"},
      {"signature that is not Base64", key, "%%%", data_file, "the update signature is not valid Base64"},
      {"signature text that is not a minisign file", key, "aGVsbG8K", data_file,
       "the update signature is not a minisign signature"},
      {"public key that is not a minisign key", "aGVsbG8K", prehashed, data_file,
       "the update public key is not a minisign public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // On success verify_signature returns the signature's trusted comment, and that comment is
    // compared below.
    auto comment = verify_signature(c.key, c.signature, c.data);
    EXPECT_EQ(comment ? "" : comment.error().message, c.error);
    if (comment) {
      // The trusted comment carries the base name of the signed file, signed.bin, next to the
      // version and platform.
      EXPECT_EQ(*comment, Fixtures::release_comment("1.1.0", "linux-x86_64", "signed.bin"));
    }
  }
}

// The data is signed as version 1.0.1, and then only the trusted comment in the .minisig file
// beside the data is edited. The data signature still matches, so the failure must come from the
// signature that covers the comment.
TEST(Signature, refuses_a_changed_trusted_comment) {
  Fixtures& f = Fixtures::get();
  auto data_file = f.dir / "commented.bin";
  update_test::write_file(data_file, "payload");
  f.signature_of(data_file, "release", "1.0.1");
  std::string text = update_test::read_file(data_file.string() + ".release.minisig");
  // 13 is the length of "version:1.0.1", and the replacement has the same length. If the text is
  // not found, find gives npos and replace throws std::out_of_range.
  text.replace(text.find("version:1.0.1"), 13, "version:9.9.9");
  auto forged = f.dir / "forged.minisig";
  update_test::write_file(forged, text);
  // verify_signature takes the signature as Base64 text, so the edited file is encoded first.
  std::string encoded = Fixtures::base64_of(forged);  // as a manifest would carry it
  auto comment = verify_signature(f.pubkey("release"), encoded, data_file);
  ASSERT_FALSE(comment);
  EXPECT_EQ(comment.error().message, "the trusted comment of the update signature does not match its signature");
}

// The cases show that fields may come in any order, that unknown fields are skipped, and that a
// field named twice is refused. Minisign's default comment, which has no version or platform, is
// refused too.
TEST(Signature, the_trusted_comment_must_name_the_announced_newer_release_for_this_platform) {
  shell::Update announced;
  announced.version = "1.1.0";
  announced.current_version = "1.0.3";
  announced.target = "linux-x86_64";
  struct Case {
    const char* what;
    std::string comment;
    std::string announced_version;
    const char* error;
  } cases[] = {
      {"the release tool's form", Fixtures::release_comment("1.1.0", "linux-x86_64", "a.tar.gz"), "1.1.0", ""},
      {"fields in any order, unknown ones skipped", "platform:linux-x86_64\tchannel:stable\tversion:1.1.0", "1.1.0",
       ""},
      {"minisign's own comment", "timestamp:1765886400\tfile:a.tar.gz\thashed", "1.1.0",
       "the trusted comment of the update signature does not name the release's version and platform"},
      {"a version named twice", "version:1.1.0\tversion:1.0.1\tplatform:linux-x86_64", "1.1.0",
       "the trusted comment of the update signature does not name the release's version and platform"},
      {"an older release announced as newer", Fixtures::release_comment("1.0.1", "linux-x86_64", "a"), "9.9.9",
       "the update archive is signed as version 1.0.1, not as the announced version 9.9.9"},
      {"the same version with other build metadata", Fixtures::release_comment("1.1.0+b2", "linux-x86_64", "a"),
       "1.1.0+b1", "the update archive is signed as version 1.1.0+b2, not as the announced version 1.1.0+b1"},
      {"another platform", Fixtures::release_comment("1.1.0", "linux-aarch64", "a"), "1.1.0",
       "the update archive is signed for the platform linux-aarch64, not for linux-x86_64"},
      {"not newer than the running version", Fixtures::release_comment("1.0.3", "linux-x86_64", "a"), "1.0.3",
       "the update archive's version 1.0.3 is not newer than the running version 1.0.3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the announced version changes between cases. The running version 1.0.3 and the target
    // linux-x86_64 stay fixed.
    announced.version = c.announced_version;
    auto checked = shell::updater::check_signed_release(c.comment, announced);
    // The order of checks shows in the results. A comment signed as 1.0.1 but announced as 9.9.9
    // fails on the mismatch, even though 1.0.1 is also not newer than 1.0.3. Versions 1.1.0+b2 and
    // 1.1.0+b1 have equal precedence, yet they are refused as different.
    EXPECT_EQ(failure(checked), c.error);
  }
}

}  // namespace
