// The few file-system operations the output run needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace halvex {

// Makes the folder. Fine when it was made or already exists as a folder;
// otherwise FolderFailed.
[[nodiscard]] Error MakeFolder(const std::string& path);

// A file written piece by piece under a temporary name in its folder
// (".<name>.part<pid>-<n>") and renamed over its name when committed, so that
// a reader finds the earlier file or the whole new one, never a part. Every
// write is checked; the temporary goes when the object does uncommitted.
// Failures carry `code`, or DiskFull when the disk (or the allowed file size)
// is full and `code` is TileWriteFailed.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Starts the file `name` in the folder open as `folder` (AT_FDCWD: `name`
  // is a path); errors name it `shownAs` (empty: `name`). With
  // `inPlaceForDevices`, a name that is a device, a pipe or a socket
  // (/dev/null, /dev/stdout) is written in place instead: there is nothing to
  // replace atomically, and a rename would put a plain file there.
  [[nodiscard]] Error Open(int folder, const std::string& name, ErrorCode code, bool inPlaceForDevices = false,
                           const std::string& shownAs = {});
  [[nodiscard]] Error Write(std::span<const std::span<const std::uint8_t>> parts);
  [[nodiscard]] Error Write(std::string_view text);
  // Closes the file and renames it into place.
  [[nodiscard]] Error Commit();

 private:
  Error Failure(int error);
  void Discard();

  int folder_ = -1;
  std::string name_, shownAs_, temp_;
  ErrorCode code_ = ErrorCode::TileWriteFailed;
  int fd_ = -1;
  bool inPlace_ = false;
};

// Writes the parts one after the other into a ReplacingFile for `path`. On
// any failure `path` is left as it was: a file is either complete under its
// name or not there. DiskFull when the disk (or the allowed file size) is
// full, else TileWriteFailed.
[[nodiscard]] Error WriteFileReplacing(const std::string& path,
                                       std::span<const std::span<const std::uint8_t>> parts);

// The same for a report (a manifest, a picture, a table) of one part; a path
// that names a device, a pipe or a socket (/dev/null, /dev/stdout) is written
// in place instead. ReportWriteFailed on any failure.
[[nodiscard]] Error WriteReportFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Numbered tiles are the entries named "<n>.bmp", n a positive decimal number
// without leading zeros, that are not folders. The number of a name, or 0
// when it is not such a name (numbers beyond the 64-bit range saturate).
long long TileNumberOf(const char* name);

// The numbers of the numbered tiles in the folder, sorted; none when the
// folder does not exist. FolderUnreadable when it cannot be read.
[[nodiscard]] Error ListNumberedTiles(const std::string& folder, std::vector<long long>& numbers);

// Removes the numbered tiles of the folder for which `keep(number)` is false;
// files of any other name, folders and the targets of links are not touched.
// Adds the number removed to `removed`; StaleNotRemoved when the folder
// cannot be read or a tile not removed.
[[nodiscard]] Error RemoveNumberedTiles(const std::string& folder, const std::function<bool(long long)>& keep,
                                        long long& removed);

// One run per folder: an advisory lock (flock) on the folder, held while the
// object lives. The system drops it when the process ends, so a run that
// died leaves no lock behind.
class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // FolderBusy when another process holds it (shared: when one holds it
  // alone); FolderFailed when the folder cannot be opened. Shared holders
  // (shards of one run, each writing tiles of its own) may hold it together.
  [[nodiscard]] Error Take(const std::string& folder, bool shared = false);

 private:
  int fd_ = -1;
};

// Removes the file when it is there; whether it is gone.
bool RemoveFileIfPresent(const std::string& path);

// Removes the temporary files that writes of dead runs left in the folder
// (".<name>.part<pid>-<n>"). Only for a caller that holds the folder's lock.
// Returns how many went.
long long RemoveDeadTemporaries(const std::string& folder);

// Whether the path names a regular file (following links); true also when it
// names nothing, so that opening it gives the reason.
bool IsRegularFile(const std::string& path);

// The whole file; `code` names the failure when it cannot be read, or when
// it holds more than `maxBytes` (EFBIG, and no more than that is read).
[[nodiscard]] Error ReadWholeFile(const std::string& path, ErrorCode code, std::vector<std::uint8_t>& bytes,
                                  std::size_t maxBytes = static_cast<std::size_t>(-1));

}  // namespace halvex
