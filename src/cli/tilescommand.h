// halvex-tiles: the tiled output run from the command line.
#pragma once

namespace halvex {

// What a test build of the command may ask of a run, so that a test can act
// at a known point of it.
struct TilesCommandHooks {
  // Once this many tiles are done the process stops itself (SIGSTOP), to go
  // on when it is sent SIGCONT; 0: never.
  long long nStopAfterTiles = 0;
};

// Exit status: 0 when every tile was walked and written; 1 for refused input
// or failed tiles; 2 for a usage error; 130 when SIGINT or SIGTERM stopped it.
int RunTilesCommand(int argc, char** argv, const TilesCommandHooks& hooks = {});

// The program's main: the standard descriptors made sure of, the command
// run, and what escapes it (memory that ran out outside the engine) told as
// the engine tells its failures.
int TilesMain(int argc, char** argv, const TilesCommandHooks& hooks = {});

}  // namespace halvex
