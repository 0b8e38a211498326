/*
 * Puts files on disk so that a reader finds either the old content or the whole new one, and
 * answers questions about paths, folders and tile names. ReplacingFile carries the main path: Open
 * makes a temporary file beside the target, Write and WriteAt fill it, Seal syncs and closes it,
 * and Commit renames it over the target. A failure on that path goes through Failure, which
 * discards the temporary file before it builds the Error. WriteFileReplacing and WriteReportFile
 * run the whole sequence in one call. The temporary-name counter and the sync switch are shared by
 * the whole process, and both are atomic.
 */
#include "platform/fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <limits>
#include <utility>
#include <vector>

namespace halvex {

// Makes one level only: a missing parent is an error. A folder that already exists counts as
// success, also when reached through a link, since stat follows it.
Error MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  // Saved at once, because the stat below may overwrite errno.
  const int made = errno;
  struct stat st {};
  if (made == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  // EEXIST on something other than a folder is reported as ENOTDIR, which says what is in the way.
  return SystemError(ErrorCode::FolderFailed, path, made == EEXIST ? ENOTDIR : made);
}

namespace {

// A file size limit and an exhausted quota count as a full disk too.
bool IsDiskFullError(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

Error WriteError(const std::string& path, int error) {
  return SystemError(IsDiskFullError(error) ? ErrorCode::DiskFull : ErrorCode::TileWriteFailed, path, error);
}

// The parts in as few system calls as the kernel takes them: one writev
// for a tile, its header and its rows, unless a write comes back short.
bool WriteAllParts(int fd, std::span<const std::span<const std::uint8_t>> parts, int& error) {
  std::vector<iovec> pending;
  for (const auto& part : parts) {
    // Empty parts are dropped, so a write that returns 0 can't come from having nothing to write.
    // The const_cast is needed because iovec has no const form; writev only reads from it.
    if (!part.empty()) pending.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
  }
  std::size_t first = 0;
  while (first < pending.size()) {
    // One call takes at most IOV_MAX parts; the loop sends the rest.
    const ssize_t n = ::writev(fd, pending.data() + first, static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {
      // No progress and no errno: reported as a full disk, since retrying could loop for ever.
      error = ENOSPC;
      return false;
    }
    // Steps over what was written. With parts of 54, 100 and 100 bytes and n = 120, the first part
    // is used up, 66 bytes remain, and the second part resumes at its byte 66 with 34 to go.
    auto left = static_cast<std::size_t>(n);
    while (first < pending.size() && left >= pending[first].iov_len) left -= pending[first++].iov_len;
    if (first < pending.size()) {
      pending[first].iov_base = static_cast<std::uint8_t*>(pending[first].iov_base) + left;
      pending[first].iov_len -= left;
    }
  }
  return true;
}

std::atomic<unsigned long> g_tempCounter{0};
std::atomic<bool> g_syncEnabled{true};

// Syncs a descriptor's data; 0, or the system's reason. A file system that
// cannot sync the kind of file (EINVAL) has nothing to make durable.
int SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL ? 0 : errno;
  }
  return 0;
}

}  // namespace

// "out/5.bmp" gives "out", "/5.bmp" gives "/", and a bare "5.bmp" gives ".", so the result can
// always be opened as a folder.
std::string FolderPartOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Counts the blocks open to unprivileged users; -1 when the system gives no answer. The product is
// made in long double and capped at 9e18, so it can't overflow long long.
long long FreeBytesAt(const std::string& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  const long double bytes = static_cast<long double>(st.f_bavail) * static_cast<long double>(st.f_frsize);
  return bytes > 9e18L ? static_cast<long long>(9e18) : static_cast<long long>(bytes);
}

void SetSyncEnabled(bool enabled) { g_syncEnabled = enabled; }
bool SyncEnabled() { return g_syncEnabled; }

// "out/5.bmp" becomes something like "out/.5.bmp.part812-0". Staying in the same folder keeps the
// later rename within one file system, which rename requires.
std::string TemporaryNameFor(const std::string& name) {
  static const std::string pid = std::to_string(::getpid());
  const std::size_t slash = name.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return dir + "." + base + ".part" + pid + "-" + std::to_string(g_tempCounter.fetch_add(1));
}

int SyncFolderOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = SyncData(fd);
  ::close(fd);
  return error;
}

namespace {

// Syncs the folder that holds `name` (a path relative to the folder open as
// `folder`, or to the working folder for AT_FDCWD).
int SyncFolderHolding(int folder, const std::string& name) {
  // A plain name lies directly in the open folder, so its descriptor serves. AT_FDCWD is no real
  // descriptor and can't be synced, hence the open below.
  if (folder != AT_FDCWD && name.find('/') == std::string::npos) return SyncData(folder);
  const int fd = ::openat(folder, FolderPartOf(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = SyncData(fd);
  ::close(fd);
  return error;
}

}  // namespace

ReplacingFile::~ReplacingFile() { Discard(); }

// Can be called in any state and more than once. After a Commit temp_ is empty, so the finished
// file is left alone.
void ReplacingFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!inPlace_ && !temp_.empty()) ::unlinkat(folder_, temp_.c_str(), 0);
  temp_.clear();
  sealed_ = false;
}

// The reason comes by value, so the close and unlink in Discard can't change it even when the
// caller passed errno. A reason of 0 becomes EIO.
Error ReplacingFile::Failure(int error) {
  Discard();
  if (code_ == ErrorCode::TileWriteFailed) return WriteError(shownAs_, error ? error : EIO);
  return SystemError(code_, shownAs_, error ? error : EIO);
}

// The folder descriptor is kept, not duplicated: it must stay open until Commit or destruction, as
// the rename and the unlink both use it.
Error ReplacingFile::Open(int folder, const std::string& name, ErrorCode code, bool inPlaceForDevices,
                         const std::string& shownAs, Sync sync) {
  Discard();
  folder_ = folder;
  name_ = name;
  shownAs_ = shownAs.empty() ? name : shownAs;
  code_ = code;
  inPlace_ = false;
  sync_ = sync;
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return Failure(EISDIR);
    if (inPlaceForDevices) {
      fd_ = ::openat(folder, name.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) return Failure(errno);
      inPlace_ = true;
      return {};
    }
  }
  // O_EXCL refuses a name already taken, perhaps left by an earlier process with the same id; the
  // next attempt draws a new counter value. Other errors end the loop.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = TemporaryNameFor(name);
    fd_ = ::openat(folder, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int error = errno;
    // No file was made under this name, and after EEXIST it belongs to someone else. Cleared, so
    // that Failure doesn't unlink it.
    temp_.clear();
    return Failure(error);
  }
  return {};
}

Error ReplacingFile::Write(std::span<const std::span<const std::uint8_t>> parts) {
  if (fd_ < 0) return Failure(EBADF);
  int error = 0;
  if (!WriteAllParts(fd_, parts, error)) return Failure(error);
  return {};
}

Error ReplacingFile::Write(std::string_view text) {
  const std::array<std::span<const std::uint8_t>, 1> parts{
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())};
  return Write(parts);
}

// pwrite leaves the file position alone, so a later Write continues where the last Write ended. A
// target written in place is refused, as it may not be seekable.
Error ReplacingFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Failure(EBADF);
  if (inPlace_) return Failure(ESPIPE);
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Failure(n < 0 ? errno : ENOSPC);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Repeating it does nothing. Once sealed, a further Write fails with EBADF and discards the file.
Error ReplacingFile::Seal() {
  if (sealed_) return {};
  if (fd_ < 0) return Failure(EBADF);
  // A device or a pipe written in place has no data of its own to keep.
  if (!inPlace_ && sync_ == Sync::Now && SyncEnabled()) {
    if (const int error = SyncData(fd_)) return Failure(error);
  }
  // Given up before the close, so that a failed close isn't followed by a second one in Discard.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Failure(errno);
  sealed_ = true;
  return {};
}

// The order matters: the data is synced before the rename, or a crash could leave the name on a
// file whose content never reached the disk.
Error ReplacingFile::Commit() {
  if (Error e = Seal()) return e;
  sealed_ = false;
  if (inPlace_) return {};
  if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) return Failure(errno);
  // The temporary name is gone now. If the folder sync below fails, the caller gets an Error
  // although the new file already stands under its name.
  temp_.clear();
  if (sync_ == Sync::Now && SyncEnabled()) {
    // The rename itself is the folder's: made durable with it.
    if (const int error = SyncFolderHolding(folder_, name_)) return Failure(error);
  }
  return {};
}

Error WriteFileReplacing(const std::string& path, std::span<const std::span<const std::uint8_t>> parts) {
  ReplacingFile file;
  if (Error e = file.Open(AT_FDCWD, path, ErrorCode::TileWriteFailed)) return e;
  if (Error e = file.Write(parts)) return e;
  return file.Commit();
}

Error WriteReportFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  ReplacingFile file;
  // Unlike a tile, a report may go straight to a device or pipe, hence the true.
  if (Error e = file.Open(AT_FDCWD, path, ErrorCode::ReportWriteFailed, true)) return e;
  const std::array<std::span<const std::uint8_t>, 1> parts{bytes};
  if (Error e = file.Write(parts)) return e;
  return file.Commit();
}

// With extension "bmp", "12.bmp" gives 12, while "012.bmp", "12.bmp.old" and "12" give 0, which
// means no tile's name.
long long TileNumberOf(const char* name, const char* extension) {
  if (*name < '1' || *name > '9') return 0;
  long long n = 0;
  const char* p = name;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Past the largest tile number it stays just past it: no tile's.
    n = std::min(n * 10 + (*p - '0'), kMaxTileNumber + 1);
  }
  if (n > kMaxTileNumber) return 0;
  return p[0] == '.' && std::strcmp(p + 1, extension) == 0 ? n : 0;
}

// A path that can't be examined, such as one that doesn't exist yet, also gives true.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

std::string ResolvedPath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char cwd[PATH_MAX];
    absolute = (::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".")) + "/" + path;
  }
  // The components, "." and empty ones dropped.
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= absolute.size();) {
    std::size_t next = absolute.find('/', at);
    if (next == std::string::npos) next = absolute.size();
    std::string part = absolute.substr(at, next - at);
    // ".." is kept: the folder before it may be a link, so only realpath can tell where it leads.
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = next + 1;
  }
  // The longest prefix that exists, resolved; the rest as written.
  for (std::size_t keep = parts.size() + 1; keep-- > 0;) {
    std::string prefix = "/";
    for (std::size_t k = 0; k < keep; ++k) prefix += (k ? "/" : "") + parts[k];
    char real[PATH_MAX];
    if (!::realpath(prefix.c_str(), real)) continue;
    std::string out = real;
    for (std::size_t k = keep; k < parts.size(); ++k) {
      if (parts[k] == "..") {
        const std::size_t slash = out.find_last_of('/');
        out.erase(slash == 0 ? 1 : slash);
      } else {
        out += (out.back() == '/' ? "" : "/") + parts[k];
      }
    }
    return out;
  }
  return absolute;
}

// Two existing paths are compared by device and inode, so links to one file match. If just one
// exists they differ; if neither does, their resolved spellings decide.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  const bool hasA = ::stat(a.c_str(), &sa) == 0, hasB = ::stat(b.c_str(), &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA != hasB) return false;
  return ResolvedPath(a) == ResolvedPath(b);
}

// True when the path names an entry directly in the folder, whether or not that entry exists.
// `name` is set even when the answer is false.
bool EntryOfFolder(const std::string& path, const std::string& folder, std::string& name) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.find_last_of('/');
  name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  return SameFile(FolderPartOf(trimmed), folder);
}

// The caller owns the descriptor and must judge by it, not by `error`, which stays set when the
// second way succeeds.
int OpenAnonymousFile(const std::string& dir, int& error) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  error = errno;
  // Only a file system without unnamed files is worth the second way.
  if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) return -1;
  std::string path = dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + ".halvex-scratch-XXXXXX";
  // mkostemp writes the chosen name into path, which the unlink then uses. The data lives on until
  // the descriptor is closed.
  fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  ::unlink(path.c_str());
  return fd;
}

Error ReadWholeFile(const std::string& path, ErrorCode code, std::vector<std::uint8_t>& bytes, std::size_t maxBytes) {
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SystemError(code, path, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return SystemError(code, path, EISDIR);
  }
  std::uint8_t chunk[1 << 16];
  int error = 0;
  for (;;) {
    const std::size_t room = maxBytes - bytes.size();
    // One byte past the bound tells a file that holds more.
    const std::size_t want = room >= sizeof chunk ? sizeof chunk : room + 1;
    const ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    if (static_cast<std::size_t>(n) > room) {
      error = EFBIG;
      break;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  if (error) {
    bytes.clear();
    return SystemError(code, path, error);
  }
  return {};
}

}  // namespace halvex
