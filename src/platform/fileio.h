// The few file-system operations the output run needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace halvex {

// Makes the folder. Success when it was made or already exists as a folder;
// otherwise false with errno's value in `error`.
bool MakeFolder(const std::string& path, int& error);

struct FileWriteStatus {
  bool bCreated = false;  // the temporary file could be created
  int nError = 0;         // 0 when the file is in place, else errno's value
  bool Ok() const { return nError == 0; }
};

// Writes the parts one after the other into a temporary file in the target's
// folder, checking every write, then renames it over `path`. On any failure the
// temporary file is removed and `path` is left as it was: a file is either
// complete under its name or not there.
FileWriteStatus WriteFileReplacing(const std::string& path,
                                   std::span<const std::span<const std::uint8_t>> parts);

// True for errors that mean the disk (or the allowed file size) is full.
bool IsDiskFullError(int error);

// Removes the files named "<n>.bmp" (n a positive decimal number without
// leading zeros) from the folder; files of any other name are not touched.
// Returns the number removed, or -1 with errno's value in `error`.
long RemoveNumberedTiles(const std::string& folder, int& error);

}  // namespace halvex
