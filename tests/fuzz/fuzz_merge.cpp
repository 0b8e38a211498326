// The merge over a folder of tiles whose first shard manifest is any text:
// no crash, no undefined behaviour, no hang; nothing outside the folder
// touched; and unless the merge succeeds, no file of the folder removed or
// changed.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "output/engine.h"
#include "output/shard.h"

namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

std::map<std::string, std::uintmax_t> Listing(const std::string& folder) {
  std::map<std::string, std::uintmax_t> listing;
  std::error_code e;
  for (const auto& entry : fs::directory_iterator(folder, e)) {
    listing[entry.path().filename().string()] = entry.is_regular_file(e) ? entry.file_size(e) : 0;
  }
  return listing;
}

// A folder with the two shards of a small run, made once, and a file beside
// it that no merge may touch.
struct Template {
  std::string root, shards;
  Template() {
    char pattern[] = "/tmp/halvex-fuzz-merge-XXXXXX";
    const char* made = mkdtemp(pattern);
    root = made ? made : "/tmp";
    shards = root + "/template";
    Write(root + "/c.txt", "20 20 9\n55 40 12\n80 85 6\n10 90 3\n");
    Write(root + "/s.txt", "100 100 1 1 0 0\n10 2 2 2\n");
    Write(root + "/outside.txt", "outside");
    for (int k = 1; k <= 2; ++k) {
      halvex::TileJob job;
      job.sCircleListPath = root + "/c.txt";
      job.sSettingsPath = root + "/s.txt";
      job.sFolder = shards;
      job.nShard = k;
      job.nShards = 2;
      halvex::RunObserver quiet;
      halvex::RunTiles(job, quiet);
    }
    Write(shards + "/900.bmp", "a stale tile");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Template t;
  const std::string work = t.root + "/m";
  std::error_code e;
  fs::remove_all(work, e);
  fs::copy(t.shards, work, e);
  Write(work + "/" + halvex::ShardManifestName(1, 2), std::string(reinterpret_cast<const char*>(data), size));
  const auto before = Listing(work);
  const halvex::MergeReport m = halvex::MergeShards(work, "halvex-tiles", std::size_t{64} << 20);
  if (fs::file_size(t.root + "/outside.txt", e) != 7 || e) __builtin_trap();
  if (Listing(t.root).size() != 5) __builtin_trap();  // c.txt, s.txt, outside.txt, template, m
  if (!m.bMerged && Listing(work) != before) __builtin_trap();
  return 0;
}
