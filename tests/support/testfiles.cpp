/*
 * Makes and clears scratch folders, writes and lists small files, and decodes pictures through
 * stb_image so that tests can check output with an independent reader. Apart from the TempDir
 * constructor, which throws, failures come back as false or as an empty result, or go unreported
 * as in WriteText.
 */
#include "support/testfiles.h"

#include <fcntl.h>
#include <stb/stb_image.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace halvex::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "halvex-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors go into `ec` so that the destructor does not throw.
  std::error_code ec;
  // Tests may leave read-only folders behind; open them up before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) {
      // The iterator enters a folder only on the next increment, so the permissions have to be
      // widened before that.
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The iteration yields the contents but not the root itself.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  // With `ec`, a folder that cannot be opened gives an end iterator and so an empty set.
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name != "halvex-run.json") names.insert(name);
  }
  return names;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteNulsThen(const std::string& path, long long nulBytes, const std::string& tail) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // ftruncate extends the empty file with a hole that reads as NULs; the tail then starts at
  // offset nulBytes.
  const bool made = ::ftruncate(fd, nulBytes) == 0 &&
                    ::pwrite(fd, tail.data(), tail.size(), nulBytes) == static_cast<ssize_t>(tail.size());
  // close comes first in the condition so that the descriptor is released even when `made` is
  // false.
  return ::close(fd) == 0 && made;
}

bool DecodeWithStb(const std::string& path, MonoImage& out) {
  int w = 0, h = 0, channels = 0;
  // The final 1 asks for one grey channel whatever the file holds, so a row is w bytes.
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 1);
  if (!data) return false;
  out.width = w;
  out.height = h;
  out.pixels.assign(h, std::vector<bool>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out.pixels[y][x] = data[y * w + x] >= 128;
  }
  stbi_image_free(data);
  return true;
}

bool DecodeGreyWithStb(const std::string& path, GreyImage& out) {
  int w = 0, h = 0, channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 1);
  if (!data) return false;
  out.width = w;
  out.height = h;
  out.grey.assign(data, data + static_cast<std::size_t>(w) * h);
  stbi_image_free(data);
  return true;
}

}  // namespace halvex::test
