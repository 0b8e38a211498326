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

// When a committed file is on the disk for good.
enum class Sync {
  // Its data is synced before it is renamed into place, and its folder
  // after: once Commit returns, a crash or a power loss leaves the whole
  // new file under its name. A record (a manifest, a store) is written so.
  Now,
  // Neither: the file is renamed into place and left to the system. For
  // the many files of a run (its tiles), whose folder is synced at once
  // (Folder::Sync) before any record names them.
  Later,
};

// Whether Sync::Now syncs at all: on by default; a run for scratch may turn
// it off for the process (then nothing written is made durable).
void SetSyncEnabled(bool enabled);
bool SyncEnabled();

// A temporary name for `name` (a name or a path) beside it:
// ".<name>.part<pid>-<n>", a name of this process no other use takes, and
// one that Folder::RemoveDeadTemporaries clears once the process is gone.
std::string TemporaryNameFor(const std::string& name);

// The folder part of a path: "." for a bare name, "/" for one in the root.
std::string FolderPartOf(const std::string& path);

// Bytes free to an unprivileged writer on the file system of `path`; -1
// when that cannot be told.
long long FreeBytesAt(const std::string& path);

// Syncs the folder `path` names (its entries: the names renamed into it);
// the system's reason when it cannot, or 0.
int SyncFolderOf(const std::string& path);

// A file written piece by piece under a temporary name in its folder
// (TemporaryNameFor) and renamed over its name when committed, so that a
// reader finds the earlier file or the whole new one, never a part. Every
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
                           const std::string& shownAs = {}, Sync sync = Sync::Now);
  [[nodiscard]] Error Write(std::span<const std::span<const std::uint8_t>> parts);
  [[nodiscard]] Error Write(std::string_view text);
  // Writes `bytes` over what was written from `offset` on (a part whose
  // contents are known only once what follows it is written); ESPIPE for a
  // file written in place, which may be a pipe.
  [[nodiscard]] Error WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Syncs the file's data (Sync::Now) and closes it: what can still fail
  // of it but the rename. Commit does this first when it was not done.
  [[nodiscard]] Error Seal();
  // Closes the file and renames it into place (with Sync::Now, its data
  // synced before and its folder after).
  [[nodiscard]] Error Commit();
  // Whether the file is written in place (a device, a pipe): then there is
  // no earlier file to keep and no temporary.
  bool InPlace() const { return inPlace_; }

 private:
  Error Failure(int error);
  void Discard();

  int folder_ = -1;
  std::string name_, shownAs_, temp_;
  ErrorCode code_ = ErrorCode::TileWriteFailed;
  int fd_ = -1;
  bool inPlace_ = false;
  bool sealed_ = false;
  Sync sync_ = Sync::Now;
};

// Writes the parts one after the other into a ReplacingFile for `path`. On
// any failure `path` is left as it was: a file is either complete under its
// name or not there. DiskFull when the disk (or the allowed file size) is
// full, else TileWriteFailed.
[[nodiscard]] Error WriteFileReplacing(const std::string& path,
                                       std::span<const std::span<const std::uint8_t>> parts);

// The same for a report (a manifest, a picture, a table) of one part, synced
// (Sync::Now); a path that names a device, a pipe or a socket (/dev/null,
// /dev/stdout) is written in place instead. ReportWriteFailed on any failure.
[[nodiscard]] Error WriteReportFile(const std::string& path, std::span<const std::uint8_t> bytes);

// The largest number a tile can have: tile numbers are 32-bit integers.
inline constexpr long long kMaxTileNumber = 2147483647;

// Numbered tiles are the entries named "<n>.<extension>" ("bmp", "png",
// "tif"), n a decimal number from 1 to kMaxTileNumber without leading zeros,
// that are not folders. The number of a name, or 0 when it is not such a
// name: a number no plan can give is not a tile's.
long long TileNumberOf(const char* name, const char* extension = "bmp");

// Whether the path names a regular file (following links); true also when it
// names nothing, so that opening it gives the reason.
bool IsRegularFile(const std::string& path);

// Whether two paths name one file: the same device and inode when both
// exist; otherwise the same place, each made absolute with its longest
// existing part resolved (links followed) and the rest taken as written.
bool SameFile(const std::string& a, const std::string& b);

// `path` made absolute, its longest existing part resolved (links followed)
// and the rest normalised as written ("." and ".." taken away).
std::string ResolvedPath(const std::string& path);

// Whether `path` names an entry right inside the folder `folder` (which
// need not exist yet), and the entry's name.
bool EntryOfFolder(const std::string& path, const std::string& folder, std::string& name);

// A scratch file in the folder `dir`, open for reading and writing, that no
// name ever reaches (O_TMPFILE) or, where the file system has none of that,
// whose name goes at once: nothing is left behind whatever becomes of the
// process. -1 with `error` set when it cannot be made.
int OpenAnonymousFile(const std::string& dir, int& error);

// The whole file; `code` names the failure when it cannot be read, or when
// it holds more than `maxBytes` (EFBIG, and no more than that is read).
[[nodiscard]] Error ReadWholeFile(const std::string& path, ErrorCode code, std::vector<std::uint8_t>& bytes,
                                  std::size_t maxBytes = static_cast<std::size_t>(-1));

}  // namespace halvex
