// The few file-system operations the output run needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/error.h"

namespace halvex {

// Makes the folder. Fine when it was made or already exists as a folder;
// otherwise FolderFailed.
[[nodiscard]] Error MakeFolder(const std::string& path);

// Writes the parts one after the other into a temporary file in the target's
// folder, checking every write, then renames it over `path`. On any failure the
// temporary file is removed and `path` is left as it was: a file is either
// complete under its name or not there. The failure is DiskFull when the disk
// (or the allowed file size) is full, else TileWriteFailed.
[[nodiscard]] Error WriteFileReplacing(const std::string& path,
                                       std::span<const std::span<const std::uint8_t>> parts);

// Removes the files named "<n>.bmp" (n a positive decimal number without
// leading zeros) from the folder; files of any other name, folders and the
// targets of links are not touched. Adds the number removed to `removed`;
// StaleNotRemoved when the folder cannot be read or a tile not removed.
[[nodiscard]] Error RemoveNumberedTiles(const std::string& folder, long long& removed);

}  // namespace halvex
