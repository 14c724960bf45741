// Start-up: the assembly order, the context thread and the fatal paths before the event loop.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/context.hpp"
#include "app/run.hpp"
#include "incoming_call/record.hpp"
#include "shell/detail/app_core.hpp"
#include "shell/testing/engine.hpp"
#include "updates/pending_update.hpp"

namespace {

using shell::testing::TestEngine;

// Runs app::run over a TestEngine; `inspect` runs on the main loop once start-up is done,
// then the application exits.
void run_and_inspect(std::function<void(shell::AppHandle, TestEngine&)> inspect) {
  // Atomic because the engine factory runs inside app::run on this thread while the inspector
  // thread polls the pointer.
  std::atomic<TestEngine*> engine{nullptr};
  std::atomic<int> update_starts{0};
  app::Startup startup;
  // Counting the calls lets the check after run returns prove the setup hook started updates
  // exactly once.
  startup.start_updates = [&update_starts](shell::AppHandle) { ++update_starts; };
  startup.engine = [&engine] {
    auto created = std::make_unique<TestEngine>();
    // Publishing the raw pointer before handing over ownership lets the inspector reach the engine
    // that app::run now owns.
    engine = created.get();
    return created;
  };
  // The inspector spins until the engine exists and app::run has given it a host, then posts the
  // check onto the main loop.
  std::thread inspector([&] {
    while (engine.load() == nullptr || engine.load()->host() == nullptr) std::this_thread::yield();
    TestEngine* running = engine.load();
    // The closure runs on the main loop, so inspect sees the state start-up left, and the exit
    // request makes app::run return 0.
    running->post([running, &inspect] {
      auto* core = dynamic_cast<shell::AppCore*>(running->host());
      inspect(core->handle(), *running);
      running->request_exit(0);
    });
  });
  EXPECT_EQ(app::run(std::move(startup)), 0);
  // Joined only after run returns; by then the inspector has finished posting.
  inspector.join();
  EXPECT_EQ(update_starts.load(), 1) << "the setup hook starts the update thread once";
}

TEST(Startup, assembles_components_states_and_windows_in_order) {
  run_and_inspect([](shell::AppHandle app, TestEngine& engine) {
    // Component order is checked exactly, so a reordered registration fails here.
    EXPECT_EQ(shell::plugin_names(app), (std::vector<std::string>{"deep-link", "opener", "updater", "notification"}));
    auto* call = shell::try_get_state<incoming_call::CurrentCall>(app);
    auto* update = shell::try_get_state<updates::PendingUpdate>(app);
    ASSERT_NE(call, nullptr);
    ASSERT_NE(update, nullptr);
    // Both states are registered but hold no value right after start-up.
    EXPECT_FALSE(*call->with_lock([](auto& value) { return value.has_value(); }));
    EXPECT_FALSE(*update->with_lock([](auto& value) { return value.has_value(); }));
    EXPECT_EQ(shell::get_config_identifier(app), "zozer.varnu.app");
    // The engine received the same identifier as the configuration.
    EXPECT_EQ(engine.config.application_id, "zozer.varnu.app");
    // The setup hook has created the main window, then the hidden call window.
    ASSERT_NE(engine.window("main"), nullptr);
    ASSERT_NE(engine.window("incoming-call"), nullptr);
    // Window ids grow with creation, so main was made before the call window.
    EXPECT_LT(engine.window("main")->id, engine.window("incoming-call")->id);
    EXPECT_TRUE(engine.window("main")->visible);
    EXPECT_FALSE(engine.window("incoming-call")->visible);
  });
}

TEST(Startup, the_context_carries_identity_settings_and_icon) {
  shell::PageTable empty{};
  // Built from an empty page table, so only the compiled-in configuration is checked here, not any
  // pages.
  shell::Context context = run::inner(empty);
  EXPECT_EQ(context.config.product_name, "varnu.zozer");
  EXPECT_EQ(context.config.version, "1.0.3");
  EXPECT_EQ(context.config.identifier, "zozer.varnu.app");
  // {1, 0, 3} with empty pre-release and build parts prints as "1.0.3", matching config.version.
  EXPECT_EQ(context.package_info.version, (shell::SemVer{1, 0, 3, "", ""}));
  EXPECT_EQ(context.package_info.version.to_string(), context.config.version);
  EXPECT_EQ(context.package_info.package_name, "varnu-cloud");
  EXPECT_EQ(context.package_info.authors, "you");
  EXPECT_EQ(context.package_info.description, "Varnu Zozer App");
  EXPECT_EQ(context.config.build.dev_url, "http://localhost:3000/");
  EXPECT_EQ(context.config.build.frontend_dist, "../dist-desktop");
  EXPECT_EQ(context.config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  // Exactly two plugins carry settings, deep-link and updater; opener has no entry.
  ASSERT_EQ(context.config.plugins.size(), 2u);
  EXPECT_EQ(context.config.plugins.at("deep-link"), (shell::Json{{"desktop", {{"schemes", {"ririvurezi"}}}}}));
  const auto& pubkey = context.config.plugins.at("updater").at("pubkey");
  ASSERT_TRUE(pubkey.is_string());
  EXPECT_EQ(pubkey.get<std::string>().size(), 152u);
  EXPECT_FALSE(context.config.plugins.contains("opener"));
  ASSERT_TRUE(context.default_window_icon.has_value());
  EXPECT_EQ(context.default_window_icon->width, 32u);
  EXPECT_EQ(context.default_window_icon->height, 32u);
  // 4096 bytes is 32 × 32 pixels × 4 RGBA bytes.
  EXPECT_EQ(context.default_window_icon->rgba.size(), 4096u);
  EXPECT_FALSE(context.config.security.csp.has_value());
  EXPECT_NE(context.access_checker, nullptr);
}

TEST(StartupDeathTest, the_context_thread_has_an_8_mib_stack) {
  auto check_stack = [](const shell::PageTable&) -> shell::Context {
    pthread_attr_t attributes;
    // pthread_getattr_np is a GNU extension reporting the calling thread's stack, here the thread
    // that runs build_context.
    pthread_getattr_np(pthread_self(), &attributes);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    // _exit ends the death-test child at once from this thread, skipping destructors and atexit
    // handlers; 42 means exactly 8,388,608 bytes, 43 anything else.
    _exit(size == 8u * 1024 * 1024 ? 42 : 43);
  };
  app::Startup startup;
  startup.engine = [] { return std::make_unique<TestEngine>(); };
  startup.build_context = check_stack;
  // Exit code 42 shows the thread that ran build_context had exactly an 8 MiB stack.
  EXPECT_EXIT(app::run(std::move(startup)), testing::ExitedWithCode(42), "");
}

struct FatalCase {
  const char* name;
  std::function<void(app::Startup&)> arrange;
  const char* message;
};

TEST(StartupDeathTest, failures_before_the_event_loop_end_with_status_101) {
  // 1 << 62 bytes (about 4.6 × 10^18) is more stack than can be reserved, so thread creation fails
  // and the message ends with the system's reason, matched by ".+".
  const FatalCase cases[] = {
      {"thread cannot start", [](app::Startup& s) { s.context_stack_size = std::size_t(1) << 62; },
       "^unable to create thread with 8MiB stack: .+\n$"},
      {"context fails",
       [](app::Startup& s) {
         // The exception's what() text is appended to the fatal message.
         s.build_context = [](const shell::PageTable&) -> shell::Context { throw std::runtime_error("no memory"); };
       },
       "^the generated context failed during its creation: no memory\n$"},
      {"shell cannot be built",
       [](app::Startup& s) {
         s.engine = [] {
           auto engine = std::make_unique<TestEngine>();
           // Failing "init" makes the engine refuse to start, so building the application fails
           // before the event loop.
           engine->fail("init", "cannot open display");
           return engine;
         };
       },
       "^error while building the application: cannot open display\n$"},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.name);
    app::Startup startup;
    // Every case starts from a working TestEngine, so each arrange changes exactly one step.
    startup.engine = [] { return std::make_unique<TestEngine>(); };
    c.arrange(startup);
    // EXPECT_EXIT runs each case in a child process, so the fatal exit does not end the test
    // binary.
    EXPECT_EXIT(app::run(std::move(startup)), testing::ExitedWithCode(101), c.message);
  }
}

TEST(StartupDeathTest, a_state_type_registered_twice_is_fatal) {
  auto builder = shell::new_app_builder(nullptr);
  // State is keyed by type, so a second instance of the same type ends the process with status
  // 101.
  shell::manage_state(builder, std::make_shared<incoming_call::CurrentCall>());
  EXPECT_EXIT(shell::manage_state(builder, std::make_shared<incoming_call::CurrentCall>()),
              testing::ExitedWithCode(101), "already being managed");
}

TEST(Startup, setup_runs_once_on_ready_before_the_run_hook_sees_ready) {
  std::vector<std::string> seen;
  auto builder = shell::new_app_builder(nullptr);
  // Setup records its run and reports success.
  shell::set_setup_hook(builder, [&seen](shell::AppHandle) -> shell::Result<void> {
    seen.push_back("setup");
    return {};
  });
  auto test = shell::testing::build_test_app(std::move(builder));
  // The exiter waits for run_app to give the engine a host before posting.
  std::thread exiter([&] {
    while (test.engine->host() == nullptr) std::this_thread::yield();
    test.engine->post([&] {
      test.app.core().on_ready();  // a second ready must not run setup again
      shell::exit_app(test.app, 7);
    });
  });
  // The run hook records Ready and Exit; "setup" ahead of the first "ready" shows setup runs
  // before the hook sees Ready.
  int code = shell::run_app(test.app, [&seen](shell::AppHandle, const shell::RunEvent& event) {
    if (event.kind == shell::RunEvent::Kind::Ready) seen.push_back("ready");
    if (event.kind == shell::RunEvent::Kind::Exit) seen.push_back("exit");
  });
  exiter.join();
  EXPECT_EQ(code, 7);
  // Two "ready" entries but one "setup": the second on_ready reaches the run hook but not setup,
  // and status 7 comes from exit_app.
  EXPECT_EQ(seen, (std::vector<std::string>{"setup", "ready", "ready", "exit"}));
}

}  // namespace
