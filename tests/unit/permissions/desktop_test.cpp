// The Linux desktop's settings panes: which program opens which pane on which desktop, and the
// real start of a program found through PATH.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "permissions/imp/imp.hpp"
#include "permissions/imp/linux/desktop_platform.hpp"

namespace permissions::imp::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The two settings addresses settings_program maps to programs; any other address, as in the last
// check below, yields no program.
constexpr std::string_view kNotificationsUrl = "x-apple.systempreferences:com.apple.Notifications-Settings.extension";
constexpr std::string_view kMicrophoneUrl =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";

// A desktop value may list several colon-separated names, and the rows show a known name is found
// after an unknown one (ubuntu:GNOME, X-Cinnamon:XFCE). "xfce" matches like "XFCE", and Unity gets
// the GNOME program.
TEST(SettingsProgram, follows_the_current_desktop) {
  struct Case {
    std::string_view desktop;
    std::string_view url;
    std::string program;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"GNOME", kNotificationsUrl, "gnome-control-center", {"notifications"}},
      {"GNOME", kMicrophoneUrl, "gnome-control-center", {"sound"}},
      {"ubuntu:GNOME", kNotificationsUrl, "gnome-control-center", {"notifications"}},
      {"GNOME-Flashback:GNOME", kMicrophoneUrl, "gnome-control-center", {"sound"}},
      {"Unity", kNotificationsUrl, "gnome-control-center", {"notifications"}},
      {"KDE", kNotificationsUrl, "systemsettings", {"kcm_notifications"}},
      {"KDE", kMicrophoneUrl, "systemsettings", {"kcm_pulseaudio"}},
      {"XFCE", kNotificationsUrl, "xfce4-notifyd-config", {}},
      {"xfce", kMicrophoneUrl, "pavucontrol", {"--tab=4"}},
      {"X-Cinnamon:XFCE", kMicrophoneUrl, "pavucontrol", {"--tab=4"}},
  };
  // Only the first candidate is checked here; the KDE test below shows a later candidate being
  // used when the first is not on PATH.
  for (const Case& c : cases) {
    auto program = settings_program(c.url, c.desktop);
    ASSERT_TRUE(program) << c.desktop << ": " << program.error().message;
    EXPECT_EQ(program->candidates.front(), c.program) << c.desktop;
    EXPECT_EQ(program->arguments, c.arguments) << c.desktop;
  }
}

// An unknown desktop and an empty desktop give different texts, each naming the pane. An unknown
// address is only checked to be an error.
TEST(SettingsProgram, says_so_where_the_desktop_has_no_settings) {
  EXPECT_EQ(settings_program(kNotificationsUrl, "LXQt").error().message,
            "There are no notification settings to open on this desktop (LXQt).");
  EXPECT_EQ(settings_program(kMicrophoneUrl, "").error().message,
            "There are no microphone settings to open: the desktop is not known (XDG_CURRENT_DESKTOP is not set).");
  EXPECT_FALSE(settings_program("x-apple.systempreferences:other", "GNOME"));
}

// A folder on PATH holding a stand-in settings program; restores the environment afterwards.
class FakeSettings : public ::testing::Test {
 protected:
  // PATH is set to the temporary folder followed by the standard bin folders, so a script placed
  // there is found before any installed program. The previous PATH and desktop are saved first, so
  // TearDown can restore them, and it unsets the desktop variable if it was not set before.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("settings-test-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (desktop) saved_desktop_ = desktop;
    ::setenv("PATH", (folder_.string() + ":/usr/bin:/bin").c_str(), 1);
    platform_ = make_platform("zozer.varnu.app", "varnu.zozer");
    install_platform(platform_);
  }
  void TearDown() override {
    install_platform(nullptr);
    ::setenv("PATH", saved_path_.c_str(), 1);
    if (saved_desktop_) {
      ::setenv("XDG_CURRENT_DESKTOP", saved_desktop_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CURRENT_DESKTOP");
    }
    fs::remove_all(folder_);
  }

  // A program that records its arguments, holds on for a while and then says it ended.
  void fake(const std::string& name) {
    // The script writes $0 and each argument on its own line to args, sleeps two seconds, then
    // creates ended. owner_all makes it executable. The tests expect $0 to be the full path in the
    // folder, which shows the program was found through PATH.
    fs::path program = folder_ / name;
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" << (folder_ / "args").string()
                           << "\"\nsleep 2\ntouch \"" << (folder_ / "ended").string() << "\" 2>/dev/null\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  // Returns the file's whole text, or an empty string while the file does not exist yet. The
  // polling loops treat an empty result as not written yet.
  std::string read(const std::string& name) {
    std::ifstream file(folder_ / name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  bool exists(const std::string& name) { return fs::exists(folder_ / name); }

  // Children of this process that have ended but were never reaped.
  static int zombies() {
    // Reads /proc/<pid>/stat for each entry; entries without a readable stat line are skipped. The
    // fields are taken after the last ')', because the command name may itself contain parentheses
    // or spaces. A state of Z with this process as parent counts as an unreaped child.
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      // close + 2 skips the ')' and the space after it, so the state letter is read first.
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      int parent = 0;
      rest >> state >> parent;
      if (parent == ::getpid() && state == 'Z') ++count;
    }
    return count;
  }

  fs::path folder_;
  std::string saved_path_;
  std::optional<std::string> saved_desktop_;
  std::shared_ptr<Platform> platform_;
};

// The answer must arrive while the script is still sleeping, so ended does not exist yet. After
// the script ends, a 200ms pause gives the child time to be reaped, and zombies() must then be
// zero.
TEST_F(FakeSettings, starts_the_desktop_settings_through_path_and_answers_before_it_ends) {
  ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
  fake("gnome-control-center");
  auto opened = open_settings("notifications");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_FALSE(exists("ended"));
  for (int i = 0; i < 500 && read("args").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read("args"), (folder_ / "gnome-control-center").string() + "\nnotifications\n");
  for (int i = 0; i < 500 && !exists("ended"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(exists("ended"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(zombies(), 0);
}

// Only systemsettings5 is on PATH, so the second KDE candidate is started, with the microphone
// pane's argument.
TEST_F(FakeSettings, kde_falls_back_to_the_older_program_name) {
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  fake("systemsettings5");
  ASSERT_TRUE(open_settings("microphone"));
  for (int i = 0; i < 500 && read("args").empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read("args"), (folder_ / "systemsettings5").string() + "\nkcm_pulseaudio\n");
}

// With no XFCE program on PATH, the start error names the program and carries the system's "No
// such file or directory" text.
TEST_F(FakeSettings, a_missing_program_or_desktop_gives_its_text_and_starts_nothing) {
  ::setenv("XDG_CURRENT_DESKTOP", "XFCE", 1);
  auto missing = open_settings("notifications");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos) << missing.error().message;
  EXPECT_NE(missing.error().message.find("xfce4-notifyd-config"), std::string::npos) << missing.error().message;

  ::setenv("XDG_CURRENT_DESKTOP", "LXQt", 1);
  EXPECT_EQ(open_settings("microphone").error().message,
            "There are no microphone settings to open on this desktop (LXQt).");
  EXPECT_EQ(open_settings("camera").error().message, "unknown permission: camera");
  // Debian's `open` (the virtual-console opener) is never what opens a pane.
  fake("open");
  ::setenv("XDG_CURRENT_DESKTOP", "", 1);
  // With an empty desktop nothing is started, even though a program named open is now on PATH. The
  // pause gives a started script time to write args, had one been started.
  EXPECT_FALSE(open_settings("notifications"));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(exists("args"));
}

// A platform made with two identifiers but without a bundle build reports the microphone as
// granted, and the request resolves true. It has no notification centre, and notification status
// is unknown.
TEST_F(FakeSettings, a_development_build_has_the_microphone_and_no_notification_centre) {
  EXPECT_EQ(microphone_status(), kGranted);
  EXPECT_TRUE(shell::block_on_future(request_microphone()));
  EXPECT_EQ(notification_center(), nullptr);
  EXPECT_EQ(shell::block_on_future(notification_status("zozer.varnu.app")), kUnknown);
}

}  // namespace
}  // namespace permissions::imp::desktop
