#include <cstdio>
#include <exception>

#include "cli/tilescommand.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  halvex::EnsureStandardDescriptors();
  try {
    return halvex::RunTilesCommand(argc, argv);
  } catch (const std::exception& e) {
    // The engine tells its own failures; what comes here ran out of memory
    // outside it (the summary, the JSON).
    std::fprintf(stderr, "halvex-tiles: %s\n", e.what());
    return 1;
  }
}
