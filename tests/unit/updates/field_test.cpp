// What an installation in the field meets besides a hostile server, over the HTTPS update
// server on 127.0.0.1: a folder upgraded while the client ran, releases holding read-only
// folders installed by a user who is not root, modes no installation may keep, an archive
// labelled with a content encoding, a download killed midway, a lock file of another user and
// a file system that cannot swap two folders in one step.
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <thread>

#include "shell/updater_testing.hpp"
#include "update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using update_test::Fixtures;
using update_test::Installed;
using update_test::server;
using update_test::test_updater;

// The uid that files are handed to and children run as. kOld is what the installed program holds
// before any update, so comparing against it shows nothing was installed.
constexpr uid_t kNobody = 65534;
const std::string kOld = "#!/bin/sh\necho old\n";

// Publishes `version` made of `archive` (a release of "v<version>" by default).
void publish(const std::string& version, fs::path archive = {}) {
  // Each version gets its own archive name by default, so publishing twice in one test keeps both
  // archives; the manifest always points at release.tar.gz, which serve_file replaces.
  if (archive.empty()) archive = Fixtures::get().release_archive("field-" + version + ".tar.gz", "v" + version);
  shell::Json manifest = {{"version", version},
                          {"platforms",
                           {{"linux-x86_64",
                             {{"url", server().url("release.tar.gz")},
                              {"signature", Fixtures::get().signature_of(archive, "release", version)}}}}}};
  server().serve("latest.json", manifest.dump());
  server().serve_file("release.tar.gz", archive);
}

// Folds a check into one comparable string: the error message, "none" when nothing is offered, or
// "update VERSION".
std::string check_text(const shell::Result<std::optional<shell::Update>>& checked) {
  if (!checked) return checked.error().message;
  return *checked ? "update " + (*checked)->version : "none";
}

// "installed" or the error text, so a mismatch prints the whole message.
std::string failure(const shell::Result<void>& result) { return result ? "installed" : result.error().message; }

// The release found by a check of the running 1.0.3 that knows nothing of the installed folder.
shell::Update found(const std::string& version) {
  // Checked without an installed copy, so only the running version decides. On failure the EXPECT
  // fails and an empty Update is returned so the test can go on.
  auto checked = shell::block_on_future(shell::updater_check(test_updater()));
  EXPECT_EQ(check_text(checked), "update " + version);
  return checked && *checked ? **checked : shell::Update{};
}

// Runs `body` in a child process and answers what it answered (its text, or why it ended).
// With `user` set, the child runs as that user when the test runs as root.
std::string in_child(const std::function<std::string()>& body, std::optional<uid_t> user = std::nullopt) {
  // The parent reads until end of file, which comes only once every write end is closed; that is
  // why each side closes the end it does not use right after the fork.
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  pid_t pid = ::fork();
  // The child leaves through _exit, so no atexit handlers or stdio flushes of the forked copy run
  // twice.
  if (pid == 0) {
    ::close(pipe_ends[0]);
    std::string answer;
    // Groups and gid are dropped before the uid, since a process no longer root cannot change them
    // afterwards. When the test is not root, `user` is ignored and body runs as the current user.
    if (user && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(*user, *user, *user) != 0 ||
         ::setresuid(*user, *user, *user) != 0)) {
      answer = "the child could not become user " + std::to_string(*user);
    } else {
      answer = body();
    }
    (void)!::write(pipe_ends[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string answer;
  char buffer[4096];
  // A read may return less than the whole answer, so reads are appended until the pipe reports end
  // of file.
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal or exiting non-zero yields its raw wait status, never an empty
  // answer that a test might mistake for success.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: " + std::to_string(status);
  return answer;
}

// Hands `path` and everything in it to `user`.
void give_to(const fs::path& path, uid_t user) {
  // lchown changes the owner of a symbolic link itself, not of what it points to. An ASSERT in a
  // void helper returns only from the helper.
  ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path;
  // symlink_status keeps a link to a directory from being walked as a directory.
  if (fs::is_directory(fs::symlink_status(path))) {
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
    }
  }
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  // Keeps the setuid, setgid and sticky bits with the permission bits, so 04755 reads as 04755 and
  // a test can see the special bits removed.
  return status.st_mode & 07777;
}

class Field : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server's root is shared by every test, so each test starts with nothing served.
    for (const auto& entry : fs::directory_iterator(server().root())) fs::remove_all(entry.path());
  }
};

TEST_F(Field, a_folder_upgraded_while_the_client_runs_is_never_rolled_back) {
  Installed installed;
  // The running 1.0.3 found 1.0.4; meanwhile the folder was upgraded to 1.0.6.
  publish("1.0.4");
  // The running 1.0.3 found 1.0.4; the folder is then rewritten to 1.0.6 behind its back.
  shell::Update pending = found("1.0.4");
  update_test::write_file(installed.copy.folder / "version", "1.0.6\n");
  update_test::write_file(installed.copy.executable, "#!/bin/sh\necho 1.0.6\n");

  EXPECT_EQ(check_text(shell::block_on_future(shell::updater_check(test_updater(installed.copy)))), "none");
  // Both recorded requests are manifests from the two checks; the stale 1.0.4 is refused before
  // its archive is requested.
  EXPECT_EQ(failure(shell::updater::download_and_install(pending, installed.copy, {}, {})),
            "the update to version 1.0.4 was not installed: the installed folder " + installed.copy.folder.string() +
                " already holds version 1.0.6");
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho 1.0.6\n");
  EXPECT_EQ(server().request_paths(), (std::vector<std::string>{"/latest.json", "/latest.json"}))
      << "nothing is downloaded for a release that is not newer than the folder";
  EXPECT_TRUE(installed.leftovers().empty());

  // A folder upgraded while the archive arrives: what it holds at the swap decides.
  Installed upgraded_meanwhile;
  // The archive is held back. The loop waits up to 30 seconds (3000 × 10 ms) for the server's
  // release.tar.gz.gated file before the folder becomes 1.0.5 and the archive is let through.
  server().gate("release.tar.gz");
  std::thread installing([&] {
    EXPECT_EQ(failure(shell::updater::download_and_install(pending, upgraded_meanwhile.copy, {}, {})),
              "the update to version 1.0.4 was not installed: the installed folder " +
                  upgraded_meanwhile.copy.folder.string() + " already holds version 1.0.5");
  });
  for (int i = 0; i < 3000 && !fs::exists(server().root() / "release.tar.gz.gated"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  update_test::write_file(upgraded_meanwhile.copy.folder / "version", "1.0.5\n");
  server().release("release.tar.gz");
  installing.join();
  // The folder's version is read again after the download, so 1.0.5 refuses 1.0.4 and the program
  // stays kOld.
  EXPECT_EQ(upgraded_meanwhile.program(), kOld);
  EXPECT_TRUE(upgraded_meanwhile.leftovers().empty());

  // A release newer than the folder is offered and installed, and the folder names it.
  publish("1.0.7");
  auto checked = shell::block_on_future(shell::updater_check(test_updater(installed.copy)));
  ASSERT_EQ(check_text(checked), "update 1.0.7");
  EXPECT_EQ((*checked)->current_version, "1.0.3");
  EXPECT_EQ(failure(shell::updater::download_and_install(**checked, installed.copy, {}, {})), "installed");
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho v1.0.7\n");
  EXPECT_EQ(update_test::read_file(installed.copy.folder / "version"), "1.0.7\n");
}

TEST_F(Field, three_updates_with_a_read_only_folder_leave_nothing_beside_the_program_folder) {
  Installed installed;
  // Each archive carries a folder of mode 555 holding a file of mode 444, so every install after
  // the first replaces a read-only tree left by the one before.
  std::vector<fs::path> archives;
  for (int i = 1; i <= 3; ++i) {
    std::string marker = "v1.0." + std::to_string(3 + i);
    fs::path made = Fixtures::get().archive(
        "read-only-" + std::to_string(i) + ".tar.gz",
        shell::Json::array({{{"name", "varnu-cloud"}, {"content", "#!/bin/sh\necho " + marker + "\n"}, {"mode", "755"}},
                            {{"name", "share/"}, {"type", "dir"}, {"mode", "555"}},
                            {{"name", "share/data.txt"}, {"content", marker}, {"mode", "444"}}}));
    // Copied into the prefix so that give_to hands them to kNobody with everything else.
    archives.push_back(installed.prefix / made.filename());
    fs::copy_file(made, archives.back());
  }
  give_to(installed.prefix, kNobody);
  std::string answer = in_child(
      [&] {
        std::string answers;
        for (int i = 0; i < 3; ++i) {
          // Archive i+1 is installed as version 1.0.(4+i), whose program echoes v1.0.(4+i), ending
          // with v1.0.6.
          auto done = shell::updater::install_archive(archives[i], installed.copy, "1.0." + std::to_string(4 + i));
          answers += (done ? std::string("installed") : done.error().message) + "\n";
        }
        return answers;
      },
      kNobody);
  EXPECT_EQ(answer, "installed\ninstalled\ninstalled\n");
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho v1.0.6\n");
  EXPECT_TRUE(installed.leftovers().empty()) << testing::PrintToString(installed.leftovers());
}

TEST_F(Field, what_an_earlier_update_left_and_cannot_be_removed_is_named_not_ignored) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to leave files of another user";
  Installed installed;
  fs::path archive = installed.prefix / "release.tar.gz";
  fs::copy_file(Fixtures::get().release_archive("left.tar.gz", "new"), archive);
  give_to(installed.prefix, kNobody);
  // An update once run as root was killed midway.
  fs::path left = installed.prefix / "lib" / ".varnu-cloud.new-r00t12";
  // Written after give_to, this staging folder stays root's, so the child running as kNobody
  // cannot remove the file inside it.
  update_test::write_file(left / "archive", "part");
  std::string answer =
      in_child([&] { return failure(shell::updater::install_archive(archive, installed.copy, "1.1.0")); }, kNobody);
  // The install stops before touching the program and names the exact file, and the leftover stays
  // in place.
  EXPECT_EQ(answer, "the update cannot be installed: what an earlier update left cannot be removed: " +
                        (left / "archive").string() +
                        " cannot be removed: Permission denied; remove it and update again");
  EXPECT_EQ(installed.program(), kOld);
  EXPECT_EQ(installed.leftovers(), std::vector<std::string>{left.filename().string()});
}

TEST_F(Field, no_setuid_setgid_or_world_writable_mode_is_installed) {
  Installed installed;
  auto archive = Fixtures::get().archive(
      "modes.tar.gz",
      shell::Json::array({{{"name", "varnu-cloud"}, {"content", "#!/bin/sh\necho new\n"}, {"mode", "4755"}},
                          {{"name", "helper"}, {"content", "#!/bin/sh\n"}, {"mode", "2775"}},
                          {{"name", "open.txt"}, {"content", "x"}, {"mode", "666"}},
                          {{"name", "open/"}, {"type", "dir"}, {"mode", "3777"}}}));
  ASSERT_EQ(failure(shell::updater::install_archive(archive, installed.copy, "1.1.0")), "installed");
  // 4755 becomes 0755 and 2775 becomes 0775 (setuid and setgid dropped), 666 becomes 0664 and 3777
  // becomes 01775 (write for others dropped, the sticky bit kept).
  EXPECT_EQ(mode_of(installed.copy.executable), 0755u);
  EXPECT_EQ(mode_of(installed.copy.folder / "helper"), 0775u);
  EXPECT_EQ(mode_of(installed.copy.folder / "open.txt"), 0664u);
  EXPECT_EQ(mode_of(installed.copy.folder / "open"), 01775u);
}

TEST_F(Field, an_archive_labelled_with_a_content_encoding_installs_as_served) {
  Installed installed;
  publish("1.1.0");
  // The archive is served with a gzip content encoding; the install must still yield the signed
  // v1.1.0 program.
  server().label_encoding("release.tar.gz", "gzip");
  auto checked = shell::block_on_future(shell::updater_check(test_updater(installed.copy)));
  ASSERT_EQ(check_text(checked), "update 1.1.0");
  EXPECT_EQ(failure(shell::updater::download_and_install(**checked, installed.copy, {}, {})), "installed");
  EXPECT_EQ(installed.program(), "#!/bin/sh\necho v1.1.0\n");
}

TEST_F(Field, the_partial_archive_of_a_killed_download_is_gone_after_the_next_check) {
  Installed installed;
  // What a download killed with SIGKILL leaves: its staging folder with part of the archive.
  update_test::write_file(installed.prefix / "lib" / ".varnu-cloud.new-Kd93xa" / "archive", std::string(4096, 'x'));
  // A lock file is left beside it. A 204 answer makes the check report no update, and the staging
  // folder must still be gone afterwards.
  update_test::write_file(installed.prefix / "lib" / ".varnu-cloud.update-lock", "");
  server().answer_status("latest.json", 204);
  EXPECT_EQ(check_text(shell::block_on_future(shell::updater_check(test_updater(installed.copy)))), "none");
  EXPECT_TRUE(installed.leftovers().empty());
}

TEST_F(Field, a_lock_file_of_another_user_is_named_with_what_to_do) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to leave a lock file of another user";
  Installed installed;
  fs::path lock = installed.prefix / "lib" / ".varnu-cloud.update-lock";
  update_test::write_file(lock, "");
  // Mode 0600 and, through the chown after give_to, owned by root, so the child as kNobody cannot
  // open it though the folder around it is its own.
  fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
  give_to(installed.prefix, kNobody);
  ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0);  // an update once run as root
  fs::path archive = installed.prefix / "release.tar.gz";
  fs::copy_file(Fixtures::get().release_archive("lock.tar.gz", "new"), archive);
  give_to(archive, kNobody);
  std::string answer =
      in_child([&] { return failure(shell::updater::install_archive(archive, installed.copy, "1.1.0")); }, kNobody);
  EXPECT_EQ(answer, "the update cannot be installed: its lock file " + lock.string() +
                        " belongs to another user (an update run as that user, such as root, left it) and cannot be "
                        "opened (Permission denied); remove that file and update again");
  EXPECT_EQ(installed.program(), kOld);
}

TEST_F(Field, a_file_system_that_cannot_swap_folders_is_found_out_before_downloading) {
  Installed installed;
  shell::Update update = [] {
    publish("1.1.0");
    return found("1.1.0");
  }();
  // Cleared after the check, so the emptiness check below counts only requests made by the
  // install.
  server().clear_requests();
  // The kernel answers renameat2 as NFS and some FUSE file systems answer RENAME_EXCHANGE.
  std::string answer = in_child([&] {
    // Loads the syscall number; for renameat2 the call fails with EINVAL and every other call is
    // allowed. The filter binds only the child process, which is why this runs in in_child.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // No-new-privileges must be set before a process without privileges may load a filter.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      return std::string("the file system's refusal could not be imitated");
    }
    return failure(shell::updater::download_and_install(update, installed.copy, {}, {}));
  });
  EXPECT_EQ(answer, "updates cannot be installed on the file system of " + (installed.prefix / "lib").string() +
                        ": it cannot swap two folders in one step (Invalid argument)");
  // An empty request list shows the swap was tried before the archive was requested.
  EXPECT_TRUE(server().request_paths().empty()) << "the archive was downloaded";
  EXPECT_EQ(installed.program(), kOld);
  EXPECT_TRUE(installed.leftovers().empty());
}

}  // namespace
