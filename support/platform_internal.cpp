/*
 * Wraps POSIX file, path, time and loader calls so that callers see plain values, with false, null
 * or -1 for failure. PlatformOpenForAppend hands out a descriptor that the caller then passes to
 * the status, truncate, write and close functions and must close itself. The path helpers build on
 * one another: OwnModuleDirectory takes a directory from the loader's record or from the program's
 * own path and folds it with FullPath. The code keeps no state of its own between calls.
 */
#include "support/platform_internal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

std::string PlatformTempDirectory() {
  const char *dir = std::getenv("TMPDIR");
  // An empty TMPDIR fails this test too, its first character being the zero byte, so out.back()
  // below has a character to look at.
  if (dir == nullptr || dir[0] != '/') return "/tmp/";
  std::string out(dir);
  if (out.back() != '/') out += '/';
  return out;
}

int PlatformProcessId() { return static_cast<int>(getpid()); }

bool PlatformLocalTime(std::time_t t, std::tm *out) { return localtime_r(&t, out) != nullptr; }

int PlatformOpenForAppend(const std::string &path) {
  int fd;
  do {
    // For a FIFO without a reader, O_WRONLY with O_NONBLOCK fails with ENXIO instead of waiting
    // for one.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Non-blocking served only to keep the open from waiting; writes block.
  const int flags = fcntl(fd, F_GETFL);
  // Clearing one bit of the flags just read keeps O_APPEND in force; setting plain 0 would drop
  // it.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool PlatformStatus(int fd, PlatformFileStatus *out) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  out->regular = S_ISREG(st.st_mode);
  out->ownedByUser = st.st_uid == geteuid();
  out->linkCount = static_cast<uint64_t>(st.st_nlink);
  out->size = st.st_size < 0 ? 0 : static_cast<uint64_t>(st.st_size);
  return true;
}

bool PlatformTruncate(int fd) { return ftruncate(fd, 0) == 0; }

bool PlatformWriteOnce(int fd, const char *data, size_t length) {
  ssize_t n;
  do {
    n = write(fd, data, length);
  } while (n < 0 && errno == EINTR);
  // A short write counts as failure and is not resumed, so part of the data may already be out
  // when this returns false.
  return n >= 0 && static_cast<size_t>(n) == length;
}

void PlatformClose(int fd) { close(fd); }

void PlatformWriteErrorLine(const char *text, size_t length) {
  std::string line(text, length);
  line += '\n';
  PlatformWriteOnce(STDERR_FILENO, line.data(), line.size());
}

bool PlatformCurrentDirectory(std::string *out) {
  std::vector<char> buf(PATH_MAX + 1);
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) break;
    if (errno != ERANGE) return false;
    buf.resize(buf.size() * 2);
  }
  if (buf[0] != '/') return false;  // "(unreachable)" and the like
  *out = buf.data();
  return true;
}

bool FullPath(const std::string &path, std::string *out) {
  if (path.empty()) return false;
  std::string whole;
  if (path[0] == '/') {
    whole = path;
  } else {
    if (!PlatformCurrentDirectory(&whole)) return false;
    whole += '/';
    whole += path;
  }
  std::vector<std::string> steps;
  size_t i = 0;
  while (i < whole.size()) {
    size_t j = whole.find('/', i);
    if (j == std::string::npos) j = whole.size();
    const std::string step = whole.substr(i, j - i);
    if (step == "..") {
      // A ".." at the root is dropped, so "/../a" gives "/a", while "/a/./b//../c" gives "/a/c".
      // No link is looked up: the step before ".." goes even if it names a symbolic link.
      if (!steps.empty()) steps.pop_back();
    } else if (!step.empty() && step != ".") {
      steps.push_back(step);
    }
    i = j + 1;
  }
  std::string result;
  for (const std::string &s : steps) result += '/' + s;
  *out = result.empty() ? "/" : result;
  return true;
}

std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Repeated slashes before the last step go as well: for "/a//b" slash is 3, end falls to 2 and
  // the result is "/a".
  size_t end = slash;
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return "/";
  return path.substr(0, end);
}

bool FileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

bool ProgramDirectory(std::string *out) {
  std::vector<char> buf(PATH_MAX + 1);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return false;
    // readlink cuts a long path silently and adds no zero byte. A completely filled buffer may
    // therefore hold a cut path, and the call is repeated with twice the room.
    if (static_cast<size_t>(n) < buf.size()) {
      const std::string exe(buf.data(), static_cast<size_t>(n));
      if (exe.empty() || exe[0] != '/') return false;
      *out = DirectoryOf(exe);
      return true;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

bool OwnModuleDirectory(std::string *out) {
  Dl_info info;
  struct link_map *map = nullptr;
  std::string dir;
  // The loader's record of the file holding this function.  The main program's
  // record has an empty name (and dladdr would give argv[0]); a static program
  // has no record at all: both use the program's own path.
  if (dladdr1(reinterpret_cast<void *>(&OwnModuleDirectory), &info, reinterpret_cast<void **>(&map),
              RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    // RTLD_DI_ORIGIN takes no buffer length, so the room has to be enough beforehand.
    std::vector<char> origin(PATH_MAX + 1);
    if (dlinfo(map, RTLD_DI_ORIGIN, origin.data()) != 0) return false;
    dir = origin.data();
  } else if (!ProgramDirectory(&dir)) {
    return false;
  }
  if (dir.empty() || dir[0] != '/') return false;
  return FullPath(dir, out);
}

void *PlatformLoadLibrary(const std::string &path, std::string *error) {
  // Drops an error left by an earlier loader call, so that the text read below belongs to this
  // dlopen.
  dlerror();
  void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char *text = dlerror();
    *error = text != nullptr ? text : "unknown loader error";
  }
  return library;
}

void *PlatformFindSymbol(void *library, const std::string &name) {
  return dlsym(library, name.c_str());
}
