/*
 * Starts the application on the GTK engine with every argument after the program name. The desktop
 * permissions platform is installed first; app::run's result is the exit code.
 */
#include "app/run.hpp"
#include "app_config/config.hpp"
#include "permissions/imp/linux/desktop_platform.hpp"
#include "shell/gtk/engine.hpp"

int main(int argc, char** argv) {
  app::Startup startup;
  startup.engine = shell::gtk::create_engine;
  startup.args.assign(argv + 1, argv + argc);
  permissions::imp::install_platform(permissions::imp::desktop::make_platform(std::string(app_config::kIdentifier),
                                                                              std::string(app_config::kProductName)));
  return app::run(std::move(startup));
}
