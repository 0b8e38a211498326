#include <cstdio>

#include "cli/tilescommand.h"
#include "messages/messages.h"
#include "platform/process.h"
#include "platform/workers.h"

int main(int argc, char** argv) {
  halvex::EnsureStandardDescriptors();
  try {
    return halvex::RunTilesCommand(argc, argv);
  } catch (...) {
    // The engine tells its own failures; what comes here failed outside it
    // (memory that ran out for the summary or the JSON): told as the engine
    // tells them.
    const halvex::Error e = halvex::ErrorOfCurrentException();
    std::fprintf(stderr, "halvex-tiles: %s\n", halvex::ErrorText(e, halvex::Language::English).c_str());
    return 1;
  }
}
