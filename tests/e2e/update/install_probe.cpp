// Installs an archive into an installed program folder, as the updater does after the
// signature check; the interrupted-install test kills it at chosen moments.
//
//   update_install_probe ARCHIVE FOLDER      (FOLDER is <prefix>/lib/<program>)
#include <cstdio>
#include <fstream>
#include <sstream>

#include "shell/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: update_install_probe ARCHIVE FOLDER\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::filesystem::path folder = argv[2];
  shell::InstalledCopy copy{folder, folder / folder.filename(), {}};
  auto installed = shell::updater::install_archive(bytes.str(), copy);
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().message.c_str());
    return 1;
  }
  return 0;
}
