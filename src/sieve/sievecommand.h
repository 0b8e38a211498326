// halvex-sieve: `design` writes a photon sieve's circle list and the tiler's
// settings from its optics; `check` computes its on-axis focus.
#pragma once

#include "sieve/design.h"

namespace halvex {

// The whole program; returns its exit status: 0 done (for check: the focus
// found at f), 1 refused input, a failed write, or no focus at f, 2 a bad
// command line, 130 stopped by SIGINT or SIGTERM before anything was
// written. Nothing is thrown. `observer`, when given, is told the progress
// of the long work as well, on the calling thread (tests stop a run at a
// known point with it).
int RunSieveCommand(int argc, char** argv, const sieve::Progress& observer = {});

}  // namespace halvex
