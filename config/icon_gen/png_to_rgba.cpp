// Build tool: decodes a PNG into straight-alpha RGBA rows and writes them as a C++ array.
//   png_to_rgba <in.png> <out.cpp>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: png_to_rgba <in.png> <out.cpp>\n");
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  std::ofstream out(argv[2]);
  out << "// Generated from the default window icon; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n\nnamespace app_config {\n"
      << "extern const std::uint32_t kWindowIconWidth = " << image.width << ";\n"
      << "extern const std::uint32_t kWindowIconHeight = " << image.height << ";\n"
      << "alignas(4) extern const std::uint8_t kWindowIconRgba[" << pixels.size() << "] = {";
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    out << (i % 16 == 0 ? "\n  " : " ") << static_cast<int>(pixels[i]) << ",";
  }
  out << "\n};\nextern const std::size_t kWindowIconSize = sizeof(kWindowIconRgba);\n}  // namespace app_config\n";
  return out ? 0 : 1;
}
