// The settings load, the checks of a run and the texts of their errors on
// any two lines: no crash, no undefined behaviour, and what is accepted is a
// sound plan.
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

#include "layout/outputsettings.h"
#include "messages/messages.h"
#include "output/tileplan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("settings", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  halvex::OutputSettings s;
  halvex::SettingsText text;
  const halvex::Error load = halvex::LoadOutputSettings("/proc/self/fd/" + std::to_string(fd), s, &text);
  close(fd);
  if (load) __builtin_trap();  // the file is there
  const halvex::TilePlan plan = halvex::ComputeTilePlan(s);
  const halvex::Error e = halvex::CheckTilePlan(s, plan);
  if (e) {
    if (halvex::ErrorText(e, halvex::Language::English).empty()) __builtin_trap();
    if (halvex::ErrorText(e, halvex::Language::Chinese).empty()) __builtin_trap();
    return 0;
  }
  // A sound plan: every count positive, every size within an int.
  if (plan.nTilesX <= 0 || plan.nTilesY <= 0 || plan.nBlocksX <= 0 || plan.nBlocksY <= 0) __builtin_trap();
  if (static_cast<long long>(plan.nTilesX) * plan.nTilesY > INT_MAX) __builtin_trap();
  if (plan.nBlockWidth > INT_MAX || plan.nBlockHeight > INT_MAX || plan.nTileEdge > INT_MAX) __builtin_trap();
  const halvex::TileCut last = halvex::TileOf(plan, plan.nBlocksX, plan.nBlocksY, 1, 1);
  (void)last;
  (void)halvex::BlockOffsetOf(plan, plan.nBlocksX, plan.nBlocksY);
  return 0;
}
