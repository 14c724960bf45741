// Installing an archive into an installed copy: the swap, the entries refused, the lock and
// what an interrupted installation leaves.
#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "shell/updater_testing.hpp"
#include "update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using update_test::Fixtures;
using update_test::Installed;
using update_test::read_file;
using update_test::write_file;

// Turns a void result into "" on success and into its error message on failure, so that a failed
// installation shows its message in the assertion instead of a bare false.
std::string failure(const shell::Result<void>& result) { return result ? "" : result.error().message; }

// The installed copy starts with a program printing "old" and data/readme.txt holding "old". After
// the swap, both come from the archive built with marker "new", and lib/ holds nothing but the
// folder and the lock file.
TEST(Install, swaps_the_whole_folder_for_the_archive) {
  Installed installed;
  auto archive = Fixtures::get().release_archive("good.tar.gz", "new");
  ASSERT_EQ(failure(shell::updater::install_archive(archive, installed.copy, "1.1.0")), "");
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(installed.copy.folder / "data" / "readme.txt"), "new");
  // The archive gives the program mode 755, and this checks that the mode survives into the
  // installed copy.
  EXPECT_EQ(::access(installed.copy.executable.c_str(), X_OK), 0);
  EXPECT_TRUE(installed.leftovers().empty());
}

// Each case builds its own archive from JSON entries and expects the exact error text. Most cases
// include a valid program, so they fail only because of the one bad entry. The last four cases
// leave out the program or break it.
TEST(Install, refuses_archives_that_would_write_outside_or_lack_a_runnable_program) {
  // A runnable entry named after the program: a shell script with mode 755.
  const shell::Json program = {{"name", "varnu-cloud"}, {"content", "#!/bin/sh\n"}, {"mode", "755"}};
  struct Case {
    const char* what;
    shell::Json entries;
    const char* error;
  } cases[] = {
      {"absolute path",
       {program, {{"name", "/tmp/evil"}, {"content", "x"}}},
       "the update archive holds an entry outside its folder: /tmp/evil"},
      {"parent folder",
       {program, {{"name", "../evil"}, {"content", "x"}}},
       "the update archive holds an entry outside its folder: ../evil"},
      {"parent folder further down",
       {program, {{"name", "data/../../evil"}, {"content", "x"}}},
       "the update archive holds an entry outside its folder: data/../../evil"},
      {"link to an absolute path",
       {program, {{"name", "passwd"}, {"type", "symlink"}, {"target", "/etc/passwd"}}},
       "the update archive holds a link pointing outside its folder: passwd"},
      {"link climbing with ..",
       {program, {{"name", "data/up"}, {"type", "symlink"}, {"target", "../../lib"}}},
       "the update archive holds a link whose target climbs with \"..\": data/up"},
      {"link chain climbing out through another link",
       {program,
        {{"name", "d/"}, {"type", "dir"}},
        {{"name", "d/up"}, {"type", "symlink"}, {"target", ".."}},
        {{"name", "x"}, {"type", "symlink"}, {"target", "d/up/../../outside"}}},
       "the update archive holds a link whose target climbs with \"..\": d/up"},
      {"link through another link",
       {program,
        {{"name", "d/"}, {"type", "dir"}},
        {{"name", "d/down"}, {"type", "symlink"}, {"target", "sub"}},
        {{"name", "x"}, {"type", "symlink"}, {"target", "d/down/file"}}},
       "the update archive holds a link whose target passes through another link: x"},
      {"more unpacked bytes than the ceiling",
       {program, {{"name", "data/big"}, {"zeros", std::to_string(1024ull * 1024 * 1024 + 1)}}},
       "the update archive unpacks to more than 1 GiB"},
      {"more entries than the ceiling",
       {program, {{"name", "data/f"}, {"type", "many"}, {"count", 10000}}},
       "the update archive holds more than 10000 entries"},
      {"hard link to a file outside",
       {program, {{"name", "hard"}, {"type", "hardlink"}, {"target", "../x"}}},
       "the update archive holds a link pointing outside its folder: hard"},
      {"no program",
       {{{"name", "other"}, {"content", "x"}}},
       "the update archive does not hold the program varnu-cloud"},
      {"program not executable",
       {{{"name", "varnu-cloud"}, {"content", "#!/bin/sh\n"}, {"mode", "644"}}},
       "the program in the update archive is not executable"},
      {"program that is a folder",
       {{{"name", "varnu-cloud"}, {"type", "dir"}}},
       "the update archive does not hold the program varnu-cloud"},
      {"program that is not a program",
       {{{"name", "varnu-cloud"}, {"content", "text"}, {"mode", "755"}}},
       "the program in the update archive is not a runnable program"},
  };
  // Each case gets a numbered archive name, bad-0.tar.gz, bad-1.tar.gz and so on, so no case
  // overwrites another case's archive file.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh prefix for each case, so every refusal is judged against an untouched "old" copy.
    Installed installed;
    auto archive = Fixtures::get().archive("bad-" + std::to_string(n++) + ".tar.gz", c.entries);
    EXPECT_EQ(failure(shell::updater::install_archive(archive, installed.copy, "1.1.0")), c.error);
    // A refused archive must leave the old program in place and leave no staging folder in lib/.
    EXPECT_EQ(installed.program(), "#!/bin/sh\necho old\n");
    EXPECT_TRUE(installed.leftovers().empty());
    // Paths that the refused entries and links name must not have been created outside the
    // installed folder.
    EXPECT_FALSE(fs::exists("/tmp/evil"));
    EXPECT_FALSE(fs::exists(installed.prefix / "x"));
    EXPECT_FALSE(fs::exists(installed.prefix / "lib" / "outside"));
  }
}

// Plain text under the prefix stands in for a downloaded archive that is not gzip-compressed tar.
TEST(Install, refuses_bytes_that_are_not_a_tar_gz) {
  Installed installed;
  write_file(installed.prefix / "junk", "not an archive at all");
  auto result = shell::updater::install_archive(installed.prefix / "junk", installed.copy, "1.1.0");
  ASSERT_FALSE(result);
  // Only the start of the message is fixed; the rest comes from the archive reader and is printed
  // when the check fails.
  EXPECT_TRUE(result.error().message.starts_with("the update archive cannot be read: ")) << result.error().message;
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho old\n");
}

// The test takes the installation lock itself, and install_archive must refuse without touching
// the copy. Once the lock is released, the same archive installs.
TEST(Install, a_second_installation_into_the_same_folder_is_refused_while_one_runs) {
  Installed installed;
  // What a running installation holds.
  int held = ::open((installed.prefix / "lib" / ".varnu-cloud.update-lock").c_str(), O_RDWR | O_CREAT, 0600);
  // LOCK_NB makes the test's own lock attempt return at once. The assertion makes sure the lock is
  // really held before the refusal is checked.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto archive = Fixtures::get().release_archive("locked.tar.gz", "new");
  EXPECT_EQ(failure(shell::updater::install_archive(archive, installed.copy, "1.1.0")),
            "another update is being installed");
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho old\n");
  ::close(held);
  // Closing the descriptor dropped the flock, so this second call with the same archive must
  // succeed.
  EXPECT_EQ(failure(shell::updater::install_archive(archive, installed.copy, "1.1.0")), "");
}

// A staging folder named like an installation's own, holding a half-written program, stands for an
// installation that was killed. A successful installation must remove it, which leftovers() being
// empty shows.
TEST(Install, removes_what_an_interrupted_installation_left) {
  Installed installed;
  write_file(installed.prefix / "lib" / ".varnu-cloud.new-abc123" / "varnu-cloud", "half");
  auto archive = Fixtures::get().release_archive("after-kill.tar.gz", "new");
  ASSERT_EQ(failure(shell::updater::install_archive(archive, installed.copy, "1.1.0")), "");
  EXPECT_TRUE(installed.leftovers().empty());
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho new\n");
}

}  // namespace
