// A folder held by its descriptor. Every file of it is opened, written,
// renamed and removed relative to that descriptor (the openat family), so
// the folder a run locks is the folder it writes, reads and cleans, whatever
// happens to its path meanwhile: a rename, a symbolic link put in its place.
// A path that is a symbolic link when the folder is opened is followed then,
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fileio.h"

namespace halvex {

class Folder {
 public:
  enum class Lock {
    None,
    Shared,     // with other shared holders (the shards of one run)
    Exclusive,  // alone (a whole run, a merge)
  };

  Folder() = default;
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  // Opens the folder at `path` and takes the advisory lock (flock) asked
  // for, held until the object goes (the system drops it when the process
  // ends, so a run that died leaves none). FolderBusy when another process
  // holds it (shared: when one holds it alone); FolderFailed when the folder
  // cannot be opened; FolderUnreadable with ENOENT when it does not exist.
  [[nodiscard]] Error Open(const std::string& path, Lock lock = Lock::None);

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_; }
  // `name` in the folder, for messages.
  std::string PathOf(const std::string& name) const;

  // The file `name`, a regular file, read whole, at most `maxBytes` bytes.
  // It is opened without waiting (a pipe with no writer does not hang the
  // reader) and without following a link; a pipe, a device, a link, a
  // socket or a folder is refused as NotRegularFile. `code` names the other
  // failures (EFBIG when it holds more than `maxBytes`).
  [[nodiscard]] Error ReadFile(const std::string& name, ErrorCode code, std::vector<std::uint8_t>& bytes,
                               std::size_t maxBytes) const;
  // The same, opened for reading by the caller: the descriptor (the caller
  // closes it) and the file's size.
  [[nodiscard]] Error OpenRegular(const std::string& name, ErrorCode code, int& fd, long long& size) const;

  // Replaces `name` with the parts, through a temporary name; see ReplacingFile.
  [[nodiscard]] Error WriteReplacing(const std::string& name, std::span<const std::span<const std::uint8_t>> parts,
                                     ErrorCode code, Sync sync = Sync::Now) const;
  // Starts a ReplacingFile for `name` in this folder.
  [[nodiscard]] Error StartReplacing(ReplacingFile& file, const std::string& name, ErrorCode code,
                                     Sync sync = Sync::Now) const;

  // Makes what was written into the folder durable: the data of the files
  // on its file system (those written with Sync::Later among them), then
  // the folder's own entries (renames and removals). SyncFailed when the
  // system reports that written data did not reach the disk.
  [[nodiscard]] Error Sync() const;

  // Removes `name` when it is there (not a folder); whether it is gone.
  bool Remove(const std::string& name) const;

  // Calls `visit(name)` for every entry but "." and "..". FolderUnreadable
  // when the folder cannot be read.
  [[nodiscard]] Error ForEachName(const std::function<void(const char* name)>& visit) const;

  // The numbers of the numbered tiles of one extension (see TileNumberOf)
  // in the folder, sorted.
  [[nodiscard]] Error ListNumberedTiles(std::vector<long long>& numbers, const char* extension = "bmp") const;
  // Removes the numbered tiles for which `keep(number)` is false; files of
  // any other name, folders and the targets of links are not touched. Adds
  // the numbers removed to `removed`; StaleNotRemoved when the folder cannot
  // be read or a tile not removed.
  [[nodiscard]] Error RemoveNumberedTiles(const std::function<bool(long long)>& keep,
                                          std::vector<long long>& removed, const char* extension = "bmp") const;
  // Numbered tiles put out of sight and back: each renamed to a temporary
  // name (TemporaryNameFor), so that a change that must come with their
  // removal can fail and leave them as they were. What a process that dies
  // meanwhile leaves is cleared as other temporaries are.
  struct AsideTile {
    long long nNumber = 0;
    std::string sName, sTemporary;
  };
  // Sets aside the numbered tiles for which `keep(number)` is false (as
  // RemoveNumberedTiles would remove them); StaleNotRemoved, with those set
  // aside so far put back, when one cannot be.
  [[nodiscard]] Error SetAsideNumberedTiles(const std::function<bool(long long)>& keep, std::vector<AsideTile>& aside,
                                            const char* extension = "bmp") const;
  // Sets aside the file `name` when it is there (a number of 0 among them).
  [[nodiscard]] Error SetAside(const std::string& name, std::vector<AsideTile>& aside) const;
  // Puts them back under their names.
  void PutBack(std::vector<AsideTile>& aside) const;
  // Removes them for good; the numbers removed into `removed`.
  void DropAside(std::vector<AsideTile>& aside, std::vector<long long>& removed) const;

  // Removes the temporary files that writes of dead runs left
  // (".<name>.part<pid>-<n>"): only for a holder of the lock alone. Returns
  // how many went.
  long long RemoveDeadTemporaries() const;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace halvex
