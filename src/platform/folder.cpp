#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fileio.h"

namespace halvex {

namespace {

// ".<name>.part<digits>-<digits>": the temporary names of ReplacingFile.
bool IsTemporaryName(const char* name) {
  if (name[0] != '.') return false;
  const char* part = std::strstr(name + 1, ".part");
  if (!part || part == name + 1) return false;
  const char* p = part + 5;
  if (*p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p++ != '-' || *p < '0' || *p > '9') return false;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == '\0';
}

// A descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Renames `from` to `to` in the folder, never over a file that is there
// (where the file system cannot promise that, over nothing this process
// knows of: the names are its own). 0, or -1 with errno.
int RenameNew(int folder, const std::string& from, const std::string& to) {
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return ::renameat(folder, from.c_str(), folder, to.c_str());
}

}  // namespace

Folder::~Folder() {
  if (fd_ >= 0) ::close(fd_);
}

Error Folder::Open(const std::string& path, Lock lock) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
  // The lock is on the folder itself: nothing to create, so a folder where
  // no file can be made can still be locked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    return SystemError(error == ENOENT ? ErrorCode::FolderUnreadable : ErrorCode::FolderFailed, path, error);
  }
  if (lock != Lock::None && ::flock(fd, (lock == Lock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return SystemError(error == EWOULDBLOCK ? ErrorCode::FolderBusy : ErrorCode::FolderFailed, path, error);
  }
  fd_ = fd;
  return {};
}

std::string Folder::PathOf(const std::string& name) const { return path_ + "/" + name; }

Error Folder::OpenRegular(const std::string& name, ErrorCode code, int& fd, long long& size) const {
  fd = -1;
  size = 0;
  Descriptor file(::openat(fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (file.Get() < 0) {
    // A link is not followed: it is not what a run wrote.
    if (errno == ELOOP) return SystemError(ErrorCode::NotRegularFile, PathOf(name), 0);
    return SystemError(code, PathOf(name), errno);
  }
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) return SystemError(code, PathOf(name), errno);
  if (!S_ISREG(st.st_mode)) return SystemError(ErrorCode::NotRegularFile, PathOf(name), 0);
  // Reads of a regular file do not wait: the flag can stay, but is dropped
  // all the same so that the descriptor behaves as any other.
  ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
  size = static_cast<long long>(st.st_size);
  fd = file.Release();
  return {};
}

Error Folder::ReadFile(const std::string& name, ErrorCode code, std::vector<std::uint8_t>& bytes,
                       std::size_t maxBytes) const {
  bytes.clear();
  int raw = -1;
  long long size = 0;
  if (Error e = OpenRegular(name, code, raw, size)) return e;
  const Descriptor file(raw);
  // The size it has now, checked before anything is allocated; a file that
  // grows meanwhile is read no further than the bound.
  if (static_cast<unsigned long long>(size) > maxBytes) return SystemError(code, PathOf(name), EFBIG);
  bytes.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.Get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      bytes.clear();
      return SystemError(code, PathOf(name), error);
    }
    if (n == 0) break;  // it shrank: what is there
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return {};
}

Error Folder::StartReplacing(ReplacingFile& file, const std::string& name, ErrorCode code, halvex::Sync sync) const {
  return file.Open(fd_, name, code, false, PathOf(name), sync);
}

Error Folder::WriteReplacing(const std::string& name, std::span<const std::span<const std::uint8_t>> parts,
                             ErrorCode code, halvex::Sync sync) const {
  ReplacingFile file;
  if (Error e = StartReplacing(file, name, code, sync)) return e;
  if (Error e = file.Write(parts)) return e;
  return file.Commit();
}

Error Folder::Sync() const {
  if (!SyncEnabled()) return {};
  // One call for every file written: syncing them one by one costs a
  // journal commit each (twenty times the run's writes, measured on
  // thousands of tiles); the file system's sync writes them together.
  if (::syncfs(fd_) != 0) return SystemError(ErrorCode::SyncFailed, path_, errno);
  while (::fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL) break;
    return SystemError(ErrorCode::SyncFailed, path_, errno);
  }
  return {};
}

bool Folder::Remove(const std::string& name) const {
  return ::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT;
}

Error Folder::ForEachName(const std::function<void(const char* name)>& visit) const {
  // A descriptor of its own for the listing: reading a folder moves its offset.
  const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SystemError(ErrorCode::FolderUnreadable, path_, errno);
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return SystemError(ErrorCode::FolderUnreadable, path_, error);
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) visit(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error) return SystemError(ErrorCode::FolderUnreadable, path_, error);
  return {};
}

namespace {

// Whether the entry `name` of the folder is a folder (a tile never is).
bool IsFolderEntry(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Error Folder::ListNumberedTiles(std::vector<long long>& numbers, const char* extension) const {
  numbers.clear();
  const Error e = ForEachName([&](const char* name) {
    const long long number = TileNumberOf(name, extension);
    if (number != 0 && !IsFolderEntry(fd_, name)) numbers.push_back(number);
  });
  std::sort(numbers.begin(), numbers.end());
  return e;
}

Error Folder::RemoveNumberedTiles(const std::function<bool(long long)>& keep, std::vector<long long>& removed,
                                  const char* extension) const {
  int error = 0;
  const Error listed = ForEachName([&](const char* name) {
    const long long number = TileNumberOf(name, extension);
    if (number == 0 || keep(number) || IsFolderEntry(fd_, name)) return;
    if (::unlinkat(fd_, name, 0) == 0) {
      removed.push_back(number);
    } else if (error == 0) {
      error = errno;
    }
  });
  std::sort(removed.begin(), removed.end());
  if (listed) return SystemError(ErrorCode::StaleNotRemoved, path_, listed.nErrno);
  if (error) return SystemError(ErrorCode::StaleNotRemoved, path_, error);
  return {};
}

Error Folder::SetAsideNumberedTiles(const std::function<bool(long long)>& keep, std::vector<AsideTile>& aside,
                                   const char* extension) const {
  std::vector<AsideTile> found;
  const Error listed = ForEachName([&](const char* name) {
    const long long number = TileNumberOf(name, extension);
    if (number == 0 || keep(number) || IsFolderEntry(fd_, name)) return;
    found.push_back({number, name, {}});
  });
  if (listed) return SystemError(ErrorCode::StaleNotRemoved, path_, listed.nErrno);
  std::sort(found.begin(), found.end(), [](const AsideTile& a, const AsideTile& b) { return a.nNumber < b.nNumber; });
  for (AsideTile& tile : found) {
    tile.sTemporary = TemporaryNameFor(tile.sName);
    // Never over a file that is there: a name this process takes is new.
    if (RenameNew(fd_, tile.sName, tile.sTemporary) != 0) {
      const int error = errno;
      if (error == ENOENT) continue;  // gone meanwhile
      PutBack(aside);
      return SystemError(ErrorCode::StaleNotRemoved, path_, error);
    }
    aside.push_back(std::move(tile));
  }
  return {};
}

Error Folder::SetAside(const std::string& name, std::vector<AsideTile>& aside) const {
  AsideTile file{0, name, TemporaryNameFor(name)};
  if (RenameNew(fd_, file.sName, file.sTemporary) != 0) {
    if (errno == ENOENT) return {};
    return SystemError(ErrorCode::StaleNotRemoved, path_, errno);
  }
  aside.push_back(std::move(file));
  return {};
}

void Folder::PutBack(std::vector<AsideTile>& aside) const {
  for (const AsideTile& tile : aside) {
    RenameNew(fd_, tile.sTemporary, tile.sName);
  }
  aside.clear();
}

void Folder::DropAside(std::vector<AsideTile>& aside, std::vector<long long>& removed) const {
  for (const AsideTile& tile : aside) {
    // One that cannot go stays a temporary, cleared with the others later.
    ::unlinkat(fd_, tile.sTemporary.c_str(), 0);
    removed.push_back(tile.nNumber);
  }
  aside.clear();
}

long long Folder::RemoveDeadTemporaries() const {
  std::vector<std::string> dead;
  if (ForEachName([&](const char* name) {
        struct stat st {};
        if (IsTemporaryName(name) && ::fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
          dead.emplace_back(name);
        }
      })) {
    return 0;
  }
  long long removed = 0;
  for (const std::string& name : dead) removed += ::unlinkat(fd_, name.c_str(), 0) == 0;
  return removed;
}

}  // namespace halvex
