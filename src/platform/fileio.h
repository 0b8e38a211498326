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
  // Writes `bytes` over what was written from `offset` on (a part whose
  // contents are known only once what follows it is written); ESPIPE for a
  // file written in place, which may be a pipe.
  [[nodiscard]] Error WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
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

// Numbered tiles are the entries named "<n>.<extension>" ("bmp", "png",
// "tif"), n a positive decimal number without leading zeros, that are not
// folders. The number of a name, or 0 when it is not such a name (numbers
// beyond the 64-bit range saturate).
long long TileNumberOf(const char* name, const char* extension = "bmp");

// Whether the path names a regular file (following links); true also when it
// names nothing, so that opening it gives the reason.
bool IsRegularFile(const std::string& path);

// The whole file; `code` names the failure when it cannot be read, or when
// it holds more than `maxBytes` (EFBIG, and no more than that is read).
[[nodiscard]] Error ReadWholeFile(const std::string& path, ErrorCode code, std::vector<std::uint8_t>& bytes,
                                  std::size_t maxBytes = static_cast<std::size_t>(-1));

}  // namespace halvex
