// Scratch folders and small files for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace halvex::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void WriteText(const std::string& path, const std::string& text);
std::vector<std::uint8_t> ReadBytes(const std::string& path);

// A decoded 1-bit image: pixels[y][x] with y = 0 the top row, true = white.
struct MonoImage {
  int width = 0, height = 0;
  std::vector<std::vector<bool>> pixels;
};
// Decodes a .bmp file with stb_image (an independent decoder); false if it fails.
bool DecodeWithStb(const std::string& path, MonoImage& out);

}  // namespace halvex::test
