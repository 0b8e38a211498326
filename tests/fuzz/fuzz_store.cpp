// The disc store reader on any bytes: no crash, no undefined behaviour, no
// read past what the file holds; a store that opens gives every block or
// names what is wrong with it.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "output/discstore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/halvex-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  // The plan of the corpus's store: 200 px tiles in blocks of 3 x 3 over a
  // 3000 x 2000 layout at 2 px a unit (10 x 7 blocks).
  static const halvex::TilePlan plan = [] {
    const std::string settings = folder + "/s.txt";
    if (std::FILE* f = std::fopen(settings.c_str(), "wb")) {
      std::fputs("3000 2000 1 0.5 1500 1000\n200 8 3 3\n", f);
      std::fclose(f);
    }
    halvex::OutputSettings s;
    if (halvex::LoadOutputSettings(settings, s)) __builtin_trap();
    return halvex::ComputeTilePlan(s);
  }();
  const std::string path = folder + "/d.store";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  // The settings' digest as the bytes give it, so that the rest is read.
  halvex::Sha256Digest digest{};
  for (std::size_t k = 0; k < digest.size() && 16 + k < size; ++k) digest[k] = data[16 + k];
  halvex::DiscStore store;
  if (store.Open(path, digest, plan)) return 0;
  std::vector<halvex::StoredDisc> discs;
  long long entries = 0;
  for (int bx = 1; bx <= plan.nBlocksX; ++bx) {
    for (int by = 1; by <= plan.nBlocksY; ++by) {
      if (store.ReadBlock(bx, by, discs)) continue;
      if (static_cast<long long>(discs.size()) != store.Count(bx, by)) __builtin_trap();
      entries += static_cast<long long>(discs.size());
    }
  }
  if (entries > store.Header().nEntries) __builtin_trap();
  return 0;
}
