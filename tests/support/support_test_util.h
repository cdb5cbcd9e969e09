// Helpers of the support tests: scratch directories inside the build tree
// (never the shared /tmp), file access, hex and child processes.
#ifndef TKCRYPT_TESTS_SUPPORT_SUPPORT_TEST_UTIL_H
#define TKCRYPT_TESTS_SUPPORT_SUPPORT_TEST_UTIL_H

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace supporttest {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A fresh directory under the build tree, removed with its content at the end.
class ScratchDir {
 public:
  ScratchDir() {
    const std::string base = std::string(TKCRYPT_BINARY_DIR) + "/tests/scratch";
    std::filesystem::create_directories(base);
    std::string templ = base + "/s-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) ADD_FAILURE() << "mkdtemp: " << errno;
    path_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string FromHex(const std::string &hex) {
  std::string out;
  if (hex == "-") return out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs body in a child process whose standard error goes to *err; answers
// the child's exit status (its return value), or -1 when it died otherwise.
inline int RunInChild(const std::function<int()> &body, std::string *err = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    const int code = body();
    fflush(nullptr);
    _exit(code);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (err != nullptr) *err = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace supporttest

#endif
