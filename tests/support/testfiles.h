// Scratch folders and small files for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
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
// The names of the entries of a folder other than the run manifest
// ("halvex-run.json"); none when the folder does not exist.
std::set<std::string> FilesIn(const std::string& folder);

// The settings of the worked example (3000 x 2000 layout units at 2 px each,
// tiles of 1000 px with a margin of 8, blocks of 4 x 3 tiles) and discs in
// tile 19 (raster 500, 500), tile 6 (5500, 3500) and one on the border of
// tiles 19 and 20 (raster 1000, 500, radius 10).
inline constexpr const char* kExampleSettings = "3000 2000 1 0.5 1500 1000\n1000 8 4 3\n";
inline constexpr const char* kExampleDiscs = "-1250 -750 20\n1250 750 20\n-1000 -750 5\n";
std::vector<std::uint8_t> ReadBytes(const std::string& path);
// A file of `nulBytes` NUL bytes, made sparse (no disk taken), then `tail`:
// a circle list whose first line is too long to read, large enough that its
// parse asks whether to stop. False when it cannot be made.
bool WriteNulsThen(const std::string& path, long long nulBytes, const std::string& tail);

// A decoded 1-bit image: pixels[y][x] with y = 0 the top row, true = white.
struct MonoImage {
  int width = 0, height = 0;
  std::vector<std::vector<bool>> pixels;
};
// Decodes a .bmp file with stb_image (an independent decoder); false if it fails.
bool DecodeWithStb(const std::string& path, MonoImage& out);

// A decoded grey picture (a PNG, say): at(x, y), y = 0 the top row.
struct GreyImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> grey;
  int at(int x, int y) const { return grey[static_cast<std::size_t>(y) * width + x]; }
};
// Decodes any picture stb_image reads into grey levels; false if it fails.
bool DecodeGreyWithStb(const std::string& path, GreyImage& out);

}  // namespace halvex::test
