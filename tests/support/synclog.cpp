// A library preloaded into a command (LD_PRELOAD) that records, in order,
// the calls that make files durable or move them: fsync, fdatasync, syncfs,
// rename, renameat, renameat2, unlink, unlinkat. One line a call, appended
// to the file $HALVEX_SYNC_LOG: the call's name and the absolute paths it
// concerns (a descriptor's path read back from /proc/self/fd), told once
// the call has succeeded. Each call is passed on to the C library unchanged,
// but that a rename to a name that ends as $HALVEX_SYNC_FAIL_RENAME fails
// with EIO (a disk that fails just then).
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

std::string PathOfFd(int fd) {
  if (fd == AT_FDCWD) {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? cwd : "?";
  }
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return "?";
  path[n] = '\0';
  return path;
}

std::string PathAt(int dirfd, const char* name) {
  if (name && name[0] == '/') return name;
  return PathOfFd(dirfd) + "/" + (name ? name : "");
}

void Log(const std::string& line) {
  const char* where = std::getenv("HALVEX_SYNC_LOG");
  if (!where) return;
  const int saved = errno;
  const int fd = open(where, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string text = line + "\n";
    // One write a line, appended: lines of several threads do not mix.
    if (write(fd, text.data(), text.size()) < 0) {
    }
    close(fd);
  }
  errno = saved;
}

// Whether a rename to `to` is to fail.
bool FailRenameTo(const std::string& target) {
  const char* name = std::getenv("HALVEX_SYNC_FAIL_RENAME");
  if (!name || !*name) return false;
  const std::string ending = name;
  if (target.size() < ending.size() || target.compare(target.size() - ending.size(), ending.size(), ending) != 0) {
    return false;
  }
  errno = EIO;
  return true;
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto next = Next<int (*)(int)>("fsync");
  const int result = next(fd);
  if (result == 0) Log("fsync " + PathOfFd(fd));
  return result;
}

int fdatasync(int fd) {
  static auto next = Next<int (*)(int)>("fdatasync");
  const int result = next(fd);
  if (result == 0) Log("fdatasync " + PathOfFd(fd));
  return result;
}

int syncfs(int fd) {
  static auto next = Next<int (*)(int)>("syncfs");
  const int result = next(fd);
  if (result == 0) Log("syncfs " + PathOfFd(fd));
  return result;
}

int rename(const char* from, const char* to) {
  static auto next = Next<int (*)(const char*, const char*)>("rename");
  if (FailRenameTo(PathAt(AT_FDCWD, to))) return -1;
  const int result = next(from, to);
  if (result == 0) Log("rename " + PathAt(AT_FDCWD, from) + " " + PathAt(AT_FDCWD, to));
  return result;
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  static auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
  if (FailRenameTo(PathAt(toDir, to))) return -1;
  const int result = next(fromDir, from, toDir, to);
  if (result == 0) Log("rename " + PathAt(fromDir, from) + " " + PathAt(toDir, to));
  return result;
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
  static auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  if (FailRenameTo(PathAt(toDir, to))) return -1;
  const int result = next(fromDir, from, toDir, to, flags);
  if (result == 0) Log("rename " + PathAt(fromDir, from) + " " + PathAt(toDir, to));
  return result;
}

int unlink(const char* path) {
  static auto next = Next<int (*)(const char*)>("unlink");
  const int result = next(path);
  if (result == 0) Log("unlink " + PathAt(AT_FDCWD, path));
  return result;
}

int unlinkat(int dir, const char* path, int flags) {
  static auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  const int result = next(dir, path, flags);
  if (result == 0) Log("unlink " + PathAt(dir, path));
  return result;
}

}  // extern "C"
