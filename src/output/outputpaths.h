// Outputs that would replace what a command reads or has recorded: an
// output naming one of its inputs, another of its outputs, or a file of a
// run's folder (a tile, a manifest) is refused before anything is written.
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"

namespace halvex {

// Whether `name` is one that a run writes, records or removes in its
// folder: a numbered tile of any tile format, the run's manifest, a shard's
// manifest, the stage job file.
bool IsRunFileName(const std::string& name);

// A path a command was given, and what it was given as: an option
// ("--overview") or an argument ("CIRCLES").
struct GivenPath {
  std::string sAs;
  std::string sPath;
};

// OutputOverwrites for the first output that would replace one of the
// inputs or an earlier output, or (with `runFolder`, the folder a run writes
// or a check reads) a file of that folder with a run's name; and for an
// input that lies in `runFolder` under such a name (the run would write
// over it, or remove it as a stale tile; `runFolderAs` names the folder's
// argument). Empty paths are not given. Devices and pipes (/dev/null,
// /dev/stdout) are written in place, never replaced: they may be named
// more than once.
[[nodiscard]] Error CheckOutputPaths(const std::vector<GivenPath>& inputs, const std::vector<GivenPath>& outputs,
                                     const std::string& runFolder = {}, const std::string& runFolderAs = {});

}  // namespace halvex
