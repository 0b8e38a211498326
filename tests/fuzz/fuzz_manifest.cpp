// The manifest reader and verify on any manifest text: no crash, no
// undefined behaviour, no hang; a manifest that reads must verify or name
// its problems.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "output/manifest.h"
#include "messages/messages.h"
#include "output/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    char pattern[] = "/tmp/halvex-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  const std::string path = folder + "/halvex-run.json";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  halvex::Manifest m;
  halvex::Folder held;
  if (held.Open(folder)) return 0;
  if (halvex::ReadManifest(held, halvex::kManifestName, m, std::size_t{1} << 26)) return 0;
  // Verify streams over the tiles a manifest lists: keep it to small plans.
  if (m.tiles.size() > 4096 || m.plan.nTileEdge > 4096) return 0;
  halvex::VerifyJob job;
  job.sFolder = folder;
  job.nMemoryCap = std::size_t{1} << 26;
  const halvex::VerifyReport v = halvex::VerifyFolder(job);
  for (const halvex::Error& p : v.problems) {
    if (halvex::ErrorText(p, halvex::Language::English).empty()) __builtin_trap();
  }
  return 0;
}
