/*
 * Assembles and runs the application. It registers four plugins, the command dispatcher, two
 * shared states and the hooks on a builder, then builds the context on a thread of its own. It
 * hands builder, context and arguments to the shell and enters its event loop. CurrentCall is the
 * state the incoming-call commands later read through get_state.
 */
#include "app/run.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/commands.hpp"
#include "app/context.hpp"
#include "app/hooks.hpp"
#include "app_pages/app_pages.hpp"
#include "incoming_call/record.hpp"
#include "shell/plugins.hpp"
#include "shell/thread.hpp"
#include "updates/pending_update.hpp"

namespace app {

int run(Startup startup) {
  // 1-2. The builder and the four components, in this order.
  shell::AppBuilder builder = shell::new_app_builder(std::move(startup.engine));
  shell::add_plugin(builder, shell::deep_link_plugin());
  shell::add_plugin(builder, shell::opener_plugin({.intercept_links = true}));
  shell::add_plugin(builder, shell::updater_plugin());
  shell::add_plugin(builder, shell::notification_plugin());
  // 3-6. Commands, shared states, hooks.
  shell::set_command_handler(builder, dispatch_command);
  shell::manage_state(builder, std::make_shared<incoming_call::CurrentCall>());
  shell::manage_state(builder, std::make_shared<updates::PendingUpdate>());
  // When start_updates is empty, the real update thread is used; otherwise the given function is
  // moved into the hook and passed to setup_app.
  if (startup.start_updates) {
    shell::set_setup_hook(builder, [start_updates = std::move(startup.start_updates)](shell::AppHandle app) {
      return setup_app(std::move(app), start_updates);
    });
  } else {
    shell::set_setup_hook(builder, [](shell::AppHandle app) { return setup_app(std::move(app)); });
  }
  shell::set_window_event_hook(builder, handle_window_event);

  // 7. The generated context, built on a thread of its own with an 8 MiB stack.
  const shell::PageTable& pages = startup.pages ? *startup.pages : app_pages::embedded_page_table();
  // When build_context is empty, run::inner is used. pages is captured by reference, which holds
  // because the thread is joined before anything leaves this scope.
  auto build_context = startup.build_context ? std::move(startup.build_context) : run::inner;
  auto thread = shell::start_thread<shell::Context>(
      "generate-context", startup.context_stack_size,
      [&pages, build_context = std::move(build_context)] { return build_context(pages); });
  if (!thread) shell::fatal("unable to create thread with 8MiB stack: " + thread.error().message);
  auto context = thread->join();
  // An error from building the context goes to stderr, and the process exits with 101. The flush
  // is needed because _Exit neither flushes stdio nor runs atexit handlers or static destructors.
  if (!context) {
    std::fprintf(stderr, "the generated context failed during its creation: %s\n", context.error().message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }

  // 8. The shell.
  auto app = shell::build_app(std::move(builder), std::move(*context), std::move(startup.args));
  if (!app) shell::fatal("error while building the application: " + app.error().message);

  // 9. The event loop, with the run-event hook.
  return shell::run_app(*app, handle_run_event);
}

}  // namespace app
