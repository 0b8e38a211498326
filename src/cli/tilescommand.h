// halvex-tiles: the tiled output run from the command line.
#pragma once

namespace halvex {

// Exit status: 0 when every tile was walked and written; 1 for refused input
// or failed tiles; 2 for a usage error; 130 when SIGINT or SIGTERM stopped it.
int RunTilesCommand(int argc, char** argv);

}  // namespace halvex
