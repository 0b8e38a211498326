// What every executable does at its start, and the signals that ask a long
// piece of work to stop.
#pragma once

namespace halvex {

// Opens /dev/null on the standard descriptors 0, 1 and 2 that are closed.
// Otherwise the next file opened takes the lowest free number, and what the
// program writes to standard output or error lands in that file (a tile).
void EnsureStandardDescriptors();

// From here on SIGINT and SIGTERM do not end the process but ask it to stop
// (StopSignalArrived), so that what it writes is left complete.
void InstallStopSignals();
// Whether one of them has arrived (and not been forgotten since).
bool StopSignalArrived();
void ForgetStopSignal();

}  // namespace halvex
