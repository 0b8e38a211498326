// halvex-sieve: `design` writes a photon sieve's circle list and the tiler's
// settings from its optics; `check` computes its on-axis focus.
#pragma once

namespace halvex {

// The whole program; returns its exit status (0 done, 1 failed or no focus
// at f, 2 bad command line).
int RunSieveCommand(int argc, char** argv);

}  // namespace halvex
