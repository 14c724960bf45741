// aclgen <commands.json> <capability.json> <output.cpp>
//
// Writes the application's access tables. The output is replaced only after everything was
// read and checked, so a failed run leaves no half-written tables and the build stops with
// the reason.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "generator.hpp"

namespace {

bool read_file(const char* path, aclgen::Source& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  out = aclgen::Source{path, text.str()};
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: aclgen <commands.json> <capability.json> <output.cpp>\n");
    return 2;
  }
  aclgen::Source commands, capability;
  for (auto [path, source] : {std::pair{argv[1], &commands}, std::pair{argv[2], &capability}}) {
    if (!read_file(path, *source)) {
      std::fprintf(stderr, "aclgen: cannot read %s\n", path);
      return 1;
    }
  }
  auto generated = aclgen::generate(commands, capability);
  if (!generated) {
    std::fprintf(stderr, "aclgen: %s\n", generated.error().c_str());
    return 1;
  }

  const std::filesystem::path output = argv[3];
  std::filesystem::path temporary = output;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << *generated;
    if (!out.flush()) {
      std::fprintf(stderr, "aclgen: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::fprintf(stderr, "aclgen: cannot write %s: %s\n", output.c_str(), error.message().c_str());
    return 1;
  }
  return 0;
}
