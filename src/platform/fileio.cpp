#include "platform/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace halvex {

Error MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int made = errno;
  struct stat st {};
  if (made == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return SystemError(ErrorCode::FolderFailed, path, made == EEXIST ? ENOTDIR : made);
}

namespace {

bool IsDiskFullError(int error) { return error == ENOSPC || error == EFBIG || error == EDQUOT; }

Error WriteError(const std::string& path, int error) {
  return SystemError(IsDiskFullError(error) ? ErrorCode::DiskFull : ErrorCode::TileWriteFailed, path, error);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (n == 0) {
      error = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::atomic<unsigned long> g_tempCounter{0};

}  // namespace

Error WriteFileReplacing(const std::string& path, std::span<const std::span<const std::uint8_t>> parts) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "." + name + ".part" + std::to_string(::getpid()) + "-" +
           std::to_string(g_tempCounter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return WriteError(path, errno);

  int error = 0;
  bool ok = true;
  for (const auto& part : parts) {
    if (!WriteAll(fd, part.data(), part.size(), error)) {
      ok = false;
      break;
    }
  }
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) return {};
  ::unlink(temp.c_str());
  return WriteError(path, error ? error : EIO);
}

namespace {

bool IsTileName(const char* name) {
  if (*name < '1' || *name > '9') return false;
  const char* p = name;
  while (*p >= '0' && *p <= '9') ++p;
  return p[0] == '.' && p[1] == 'b' && p[2] == 'm' && p[3] == 'p' && p[4] == '\0';
}

}  // namespace

Error RemoveNumberedTiles(const std::string& folder, long long& removed) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return SystemError(ErrorCode::StaleNotRemoved, folder, errno);
  const int dfd = ::dirfd(dir);
  int error = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTileName(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    if (::unlinkat(dfd, entry->d_name, 0) == 0) {
      ++removed;
    } else if (error == 0) {
      error = errno;
    }
  }
  ::closedir(dir);
  if (error) return SystemError(ErrorCode::StaleNotRemoved, folder, error);
  return {};
}

}  // namespace halvex
