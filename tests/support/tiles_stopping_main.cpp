// halvex-tiles as the end-to-end tests that act at a known point of a run
// start it: HALVEX_STOP_AFTER_TILES=N stops the process (SIGSTOP) once N
// tiles are done. The hook is this test program's alone; the installed
// halvex-tiles reads no such variable.
#include <cstdlib>

#include "cli/tilescommand.h"

int main(int argc, char** argv) {
  halvex::TilesCommandHooks hooks;
  if (const char* after = std::getenv("HALVEX_STOP_AFTER_TILES")) hooks.nStopAfterTiles = std::atoll(after);
  return halvex::TilesMain(argc, argv, hooks);
}
