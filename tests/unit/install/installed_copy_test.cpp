/*
 * Checks how shell::installed_copy_of tells an installed copy from a development build. An
 * executable at prefix/lib/client/client next to prefix/share/applications/<id>.desktop is
 * recognised, also when reached through a link in prefix/bin; the other layouts shown are refused.
 * Each test builds its files under a per-process temporary root, which SetUp clears and TearDown
 * removes. Expected paths go through fs::canonical because the function answers with resolved
 * locations.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/install.hpp"

namespace fs = std::filesystem;

namespace {

class InstalledCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the root after the process id keeps concurrently running test processes apart.
    // remove_all clears whatever an earlier, interrupted run left behind.
    root_ = fs::temp_directory_path() / ("installed-copy-" + std::to_string(::getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates a one-byte file at root_/relative, making its parent folders first, and returns the
  // full path. The temporary ofstream is closed at the end of its statement, so the file exists on
  // return.
  fs::path touch(const fs::path& relative) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }

  fs::path root_;
};

constexpr std::string_view kId = "org.example.client";

TEST_F(InstalledCopyTest, recognises_the_installed_layout) {
  fs::path exe = touch("prefix/lib/client/client");
  fs::path entry = touch("prefix/share/applications/org.example.client.desktop");
  auto copy = shell::installed_copy_of(exe, kId);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->folder, fs::canonical(root_ / "prefix/lib/client"));
  EXPECT_EQ(copy->executable, fs::canonical(exe));
  EXPECT_EQ(copy->desktop_entry, fs::canonical(entry));
}

TEST_F(InstalledCopyTest, resolves_the_link_in_bin) {
  fs::path exe = touch("prefix/lib/client/client");
  touch("prefix/share/applications/org.example.client.desktop");
  fs::create_directories(root_ / "prefix/bin");
  // The link target is relative to prefix/bin. installed_copy_of must follow it to
  // lib/client/client before it can accept the layout.
  fs::create_symlink("../lib/client/client", root_ / "prefix/bin/client");
  auto copy = shell::installed_copy_of(root_ / "prefix/bin/client", kId);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->executable, fs::canonical(exe));
}

TEST_F(InstalledCopyTest, anything_else_is_a_development_build) {
  struct Case {
    const char* executable;
    const char* entry;
  } cases[] = {
      {"build/src/client", "build/share/applications/org.example.client.desktop"},  // build tree
      {"prefix/lib/client/client", nullptr},                                        // no entry
      {"prefix/lib/client/client", "prefix/share/applications/other.desktop"},      // other entry
      {"prefix/lib/other/client", "prefix/share/applications/org.example.client.desktop"},
      {"prefix/libexec/client/client", "prefix/share/applications/org.example.client.desktop"},
  };
  // root_ is wiped for each case, so no file from an earlier case can make a later one look
  // installed.
  for (const auto& c : cases) {
    fs::remove_all(root_);
    fs::path exe = touch(c.executable);
    if (c.entry) touch(c.entry);
    EXPECT_FALSE(shell::installed_copy_of(exe, kId).has_value()) << c.executable;
  }
  // An empty path also gives no copy rather than an error.
  EXPECT_FALSE(shell::installed_copy_of("", kId).has_value());
}

TEST(CurrentExecutable, names_the_test_program) {
  // The test binary runs from the build tree, so installed_copy finds no installed copy of it.
  EXPECT_EQ(shell::current_executable().filename(), "install_tests");
  EXPECT_FALSE(shell::installed_copy("org.example.client").has_value());
}

}  // namespace
