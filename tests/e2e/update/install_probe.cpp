// Installs an archive into an installed program folder, as the updater does after the
// signature check; the interrupted-install test kills it at chosen moments.
//
//   update_install_probe ARCHIVE FOLDER VERSION   (FOLDER is <prefix>/lib/<program>)
#include <cstdio>
#include <filesystem>

#include "shell/updater_testing.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: update_install_probe ARCHIVE FOLDER VERSION\n");
    return 2;
  }
  std::filesystem::path folder = argv[2];
  shell::InstalledCopy copy{folder, folder / folder.filename(), {}};
  auto installed = shell::updater::install_archive(argv[1], copy, argv[3]);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().message.c_str());
    return 1;
  }
  return 0;
}
