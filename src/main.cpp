#include "app/run.hpp"
#include "shell/gtk/engine.hpp"

int main(int argc, char** argv) {
  app::Startup startup;
  startup.engine = shell::gtk::create_engine;
  startup.args.assign(argv + 1, argv + argc);
  return app::run(std::move(startup));
}
