// The diagnostic log, every test in a scratch $TMPDIR of its own: the line
// prefix, the size bound at open, what may stand at the log's name, the
// directory rules, and whole lines from many threads and processes.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/diag_log.h"
#include "support/diag_log_internal.h"
#include "support_test_util.h"

namespace {

using supporttest::ReadFile;
using supporttest::ScratchDir;
using supporttest::WriteFile;

// Splits "YYYY-MM-DD HH:MM:SS [pid] rest" into its parts.
bool ParseLine(const std::string &line, std::string *stamp, long *pid, std::string *rest) {
  // A 'd' stands for a digit and other characters must match as they are. The array is 22 bytes
  // with its terminator, so sizeof shape - 1 = 21 is the index of the first pid digit.
  static const char shape[] = "dddd-dd-dd dd:dd:dd [";
  // At least 22 characters are needed, which keeps line[i] in range in the loop below and leaves
  // one character after the bracket.
  if (line.size() < sizeof shape) return false;
  for (size_t i = 0; i + 1 < sizeof shape; ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  // The pid runs from index 21 to the bracket. For pid 1234 the "] " is found at 25, the digits
  // are 21 to 24 and the rest starts at 27. A bracket found at 21 means an empty pid and is
  // refused, so std::stol has digits to read. A newline at the end stays in the rest.
  const size_t close = line.find("] ", sizeof shape - 1);
  if (close == std::string::npos || close == sizeof shape - 1) return false;
  for (size_t i = sizeof shape - 1; i < close; ++i)
    if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
  *stamp = line.substr(0, 19);
  *pid = std::stol(line.substr(sizeof shape - 1, close - (sizeof shape - 1)));
  *rest = line.substr(close + 2);
  return true;
}

// "P<pid> T<thread> L<n> " and 40 '=' and '.'.
bool ParseWorkerText(const std::string &text, long *pid, long *thread, long *n) {
  int used = 0;
  // %n stores how many characters were read so far and is not counted in the result, so 3 means
  // that all three numbers were found.
  if (std::sscanf(text.c_str(), "P%ld T%ld L%ld %n", pid, thread, n, &used) != 3) return false;
  // An exact comparison with the remaining text, so a cut line or one with another writer's bytes
  // mixed in fails here.
  return text.substr(static_cast<size_t>(used)) == std::string(40, '=') + ".";
}

// A scratch directory as $TMPDIR for the test; the log is closed on both ends.
class DiagLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A log that is still open would be kept by the next OpenDiagLog, which would then not use
    // this test's directory.
    CloseDiagLog();
    const char *old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    if (old) savedTmpdir_ = old;
    setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    CloseDiagLog();
    // An unset variable and one set to an empty string are different states, and hadTmpdir_ tells
    // them apart.
    if (hadTmpdir_) setenv("TMPDIR", savedTmpdir_.c_str(), 1); else unsetenv("TMPDIR");
  }
  std::string LogPath() const { return dir_ / DIAG_LOG_FILE_NAME; }

  ScratchDir dir_;
  bool hadTmpdir_ = false;
  std::string savedTmpdir_;
};

TEST_F(DiagLogTest, LinePrefixParsesBack) {
  ASSERT_TRUE(OpenDiagLog());
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(WriteDiagLog("hello %d %s\n", 42, "world"), 0);
  const std::string text = ReadFile(LogPath());
  std::string stamp, rest;
  long pid = 0;
  ASSERT_TRUE(ParseLine(text, &stamp, &pid, &rest)) << text;
  EXPECT_EQ(rest, "hello 42 world\n");
  std::tm tm = {};
  ASSERT_NE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr);
  // strptime leaves the daylight saving flag alone. With -1 mktime works it out itself; with 0 the
  // result could be an hour off in summer. The stamp is thus read as local time, with 2 seconds of
  // slack for the clock moving on.
  tm.tm_isdst = -1;
  EXPECT_LE(std::labs(static_cast<long>(std::mktime(&tm) - before)), 2L);
  EXPECT_EQ(pid, static_cast<long>(getpid()));
  struct stat st;
  ASSERT_EQ(stat(LogPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DiagLogTest, SizeBoundAtOpen) {
  // The two sizes sit on either side of the bound: 256000 bytes are still appended to, one byte
  // more makes the log start again. The close in each round matters, since the size is looked at
  // when a closed log is opened.
  for (size_t size : {size_t{256000}, size_t{256001}}) {
    WriteFile(LogPath(), std::string(size, 'x'));
    ASSERT_TRUE(OpenDiagLog());
    EXPECT_EQ(WriteDiagLog("line\n"), 0);
    CloseDiagLog();
    const std::string text = ReadFile(LogPath());
    if (size == 256000) {
      EXPECT_EQ(text.substr(0, size), std::string(size, 'x'));
      EXPECT_GT(text.size(), size) << "appended";
    } else {
      // A 7-digit pid gives a prefix of 30 characters, and "line\n" adds 5, so a new log stays far
      // below 100.
      EXPECT_LT(text.size(), 100u) << "started anew";
    }
  }
}

TEST_F(DiagLogTest, SecondOpenKeepsTheOpenLog) {
  ASSERT_TRUE(OpenDiagLog());
  // This one line takes the file past 256000 bytes. Had the second open applied the bound, the
  // text would be gone and the size check below would fail.
  const std::string big(300000, 'y');
  EXPECT_EQ(WriteDiagLog("%s\n", big.c_str()), 0);
  EXPECT_TRUE(OpenDiagLog());  // the size rule is not applied again
  EXPECT_EQ(WriteDiagLog("after\n"), 0);
  const std::string text = ReadFile(LogPath());
  EXPECT_GT(text.size(), 300000u);
  EXPECT_NE(text.find("after\n"), std::string::npos);
}

// Whatever stands at the log's name but our own plain file leaves logging
// off and is left as it was.
TEST_F(DiagLogTest, RefusesWhatIsNotItsOwnFile) {
  ScratchDir other;
  const std::string victim = other / "victim";
  const std::string small = "victim's data\n";
  // Larger than the size bound, so an open that followed the link and started the file anew would
  // destroy the victim's content.
  const std::string large(300000, 'v');
  const struct {
    const char *what;
    std::function<void()> make;
    std::string victimContent;
  } cases[] = {
      {"symlink", [&] { ASSERT_EQ(symlink(victim.c_str(), LogPath().c_str()), 0); }, small},
      {"symlink to a large file", [&] { ASSERT_EQ(symlink(victim.c_str(), LogPath().c_str()), 0); }, large},
      {"dangling symlink", [&] { ASSERT_EQ(symlink((other / "none").c_str(), LogPath().c_str()), 0); }, ""},
      {"hard link", [&] { ASSERT_EQ(link(victim.c_str(), LogPath().c_str()), 0); }, small},
      {"hard link to a large file", [&] { ASSERT_EQ(link(victim.c_str(), LogPath().c_str()), 0); }, large},
      {"fifo", [&] { ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0); }, ""},
      {"directory", [&] { ASSERT_EQ(mkdir(LogPath().c_str(), 0700), 0); }, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all takes away a symlink itself and not its target, and it also copes with the FIFO
    // and the directory of the last cases.
    std::filesystem::remove_all(LogPath());
    std::filesystem::remove(victim);
    if (!c.victimContent.empty()) WriteFile(victim, c.victimContent);
    c.make();
    EXPECT_FALSE(OpenDiagLog());  // a FIFO must not make this wait
    // With logging off a write answers 0, just as a successful one does, so the result alone does
    // not show that a line was stored.
    EXPECT_EQ(WriteDiagLog("secret\n"), 0);
    if (!c.victimContent.empty()) {
      EXPECT_EQ(ReadFile(victim), c.victimContent);
    }
    // Opening the dangling symlink with creation allowed would bring its target into being.
    EXPECT_FALSE(std::filesystem::exists(other / "none"));
  }
}

TEST_F(DiagLogTest, RefusesAnotherUsersFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
  WriteFile(LogPath(), "theirs\n");
  ASSERT_EQ(chown(LogPath().c_str(), 65534, 65534), 0);
  // Root is not held back by the permission bits, so they are not what makes this open fail.
  EXPECT_FALSE(OpenDiagLog());
  EXPECT_EQ(ReadFile(LogPath()), "theirs\n");
}

TEST_F(DiagLogTest, DirectoryRules) {
  const std::string name = DIAG_LOG_FILE_NAME;
  // The path is worked out from the environment at each call, so one process can go through the
  // cases. Unset, empty and relative values fall back to /tmp.
  unsetenv("TMPDIR");
  EXPECT_EQ(DiagLogPath(), "/tmp/" + name);
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(DiagLogPath(), "/tmp/" + name);
  setenv("TMPDIR", "relative/dir", 1);
  EXPECT_EQ(DiagLogPath(), "/tmp/" + name);
  setenv("TMPDIR", "/some/dir", 1);
  EXPECT_EQ(DiagLogPath(), "/some/dir/" + name);
  // A slash at the end is not doubled.
  setenv("TMPDIR", "/some/dir/", 1);
  EXPECT_EQ(DiagLogPath(), "/some/dir/" + name);

  // An absolute directory that does not exist: logging off, nothing written.
  setenv("TMPDIR", (dir_ / "missing").c_str(), 1);
  EXPECT_FALSE(OpenDiagLog());
  EXPECT_EQ(WriteDiagLog("nothing\n"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(DiagLogTest, LongTmpdirHasNoBound) {
  std::string deep = dir_.path();
  // Steps of at most 200 characters (a file name's limit is 255).
  while (deep.size() < 4000) {
    // The slash counts towards the length too. With 500 characters left the steps add 201, 201 and
    // 98 (a slash and 97 letters), which ends at 4000.
    const size_t left = 4000 - deep.size();
    deep.push_back('/');
    deep.append(left > 201 ? 200 : (left > 1 ? left - 1 : 1), 'd');
    // mkdir makes just the last component, so each level is created before the next is added.
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
  }
  ASSERT_EQ(deep.size(), 4000u);
  setenv("TMPDIR", deep.c_str(), 1);
  ASSERT_TRUE(OpenDiagLog());
  EXPECT_EQ(WriteDiagLog("deep\n"), 0);
  CloseDiagLog();
  const std::string text = ReadFile(deep + "/" + DIAG_LOG_FILE_NAME);
  EXPECT_NE(text.find("deep\n"), std::string::npos);
}

TEST_F(DiagLogTest, CloseTwiceAndWriteWhileClosed) {
  ASSERT_TRUE(OpenDiagLog());
  EXPECT_EQ(WriteDiagLog("one\n"), 0);
  CloseDiagLog();
  CloseDiagLog();
  EXPECT_EQ(WriteDiagLog("two\n"), 0);
  const std::string text = ReadFile(LogPath());
  EXPECT_NE(text.find("one\n"), std::string::npos);
  EXPECT_EQ(text.find("two\n"), std::string::npos);
}

// A line that cannot be written whole answers -1 (a file size limit here).
TEST_F(DiagLogTest, FailedWriteAnswersMinusOne) {
  // The limit holds for the whole process and an ordinary user cannot raise the hard value again,
  // so it is set in a child. The different return codes tell which step failed.
  const int code = supporttest::RunInChild([&] {
    // The default action of SIGXFSZ ends the process; ignored, the write returns an error instead.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    if (!OpenDiagLog()) return 11;
    if (WriteDiagLog("short\n") != 0) return 12;
    const std::string big(2000, 'b');
    // The short line fits in 1000 bytes, this one crosses the limit. A write may then store its
    // first part, which must still be answered with -1.
    if (WriteDiagLog("%s\n", big.c_str()) != -1) return 13;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Lines are "P<pid> T<thread> L<n> <padding>"; every one must come out whole
// and every thread's lines complete and in order.
void CheckLines(const std::string &text, size_t processes, size_t threads, size_t lines) {
  std::istringstream in(text);
  std::string line;
  // Maps a pid and thread to the line number expected next. A new key starts at 0, the first
  // number a thread writes.
  std::map<std::pair<long, long>, long> next;
  size_t count = 0, bad = 0;
  while (std::getline(in, line)) {
    ++count;
    std::string stamp, rest;
    long pid = 0, writer = 0, thread = 0, n = 0;
    // The pid in the prefix must also equal the one in the text, which catches a prefix joined to
    // another process's message.
    if (!ParseLine(line, &stamp, &pid, &rest) || !ParseWorkerText(rest, &writer, &thread, &n) || pid != writer) {
      if (++bad < 5) ADD_FAILURE() << "broken line: " << line.substr(0, 200);
      continue;
    }
    long &expected = next[{pid, thread}];
    EXPECT_EQ(n, expected);
    // Counting goes on from the number seen, so one gap gives one failure: after 0, 1, 3 the next
    // expected is 4.
    expected = n + 1;
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(count, processes * threads * lines);
  EXPECT_EQ(next.size(), processes * threads);
  for (const auto &kv : next) EXPECT_EQ(kv.second, static_cast<long>(lines));
}

void WriteFromThreads(size_t threads, size_t lines) {
  std::vector<std::thread> pool;
  for (size_t t = 0; t < threads; ++t)
    pool.emplace_back([t, lines] {
      const std::string pad(40, '=');
      // The results are not looked at here; a lost line shows up in the counts of CheckLines.
      for (size_t i = 0; i < lines; ++i)
        WriteDiagLog("P%d T%zu L%zu %s.\n", static_cast<int>(getpid()), t, i, pad.c_str());
    });
  for (auto &th : pool) th.join();
}

TEST_F(DiagLogTest, WholeLinesFromProcessesAndThreads) {
  // The padding alone makes 41 bytes a line, so 10000 lines of a single thread are over 410000
  // bytes and pass the bound during the run.
  constexpr size_t kProcesses = 4, kThreads = 8, kLines = 10000;
  // Every process opens the log, then all start writing together (an open
  // after the file passed the bound would start it anew).
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (size_t p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      close(go[1]);
      // Each child opens the log after the fork, so the processes share the file but not an open
      // descriptor.
      const char ok = OpenDiagLog() ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      // Blocks until the parent has heard from all children. If the parent goes away first, the
      // read ends without a byte and the child leaves with 3.
      if (read(go[0], &c, 1) != 1) _exit(3);
      WriteFromThreads(kThreads, kLines);
      CloseDiagLog();
      // _exit skips the exit handlers and stdio buffers inherited from the test program.
      _exit(0);
    }
    children.push_back(pid);
  }
  close(ready[1]);
  close(go[0]);
  for (size_t p = 0; p < kProcesses; ++p) {
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
  }
  // One byte for each child, as each reads a single one.
  const std::string gos(kProcesses, 'g');
  ASSERT_EQ(write(go[1], gos.data(), gos.size()), static_cast<ssize_t>(gos.size()));
  close(go[1]);
  close(ready[0]);
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  CheckLines(ReadFile(LogPath()), kProcesses, kThreads, kLines);
}

// Writers keep going while another thread closes and reopens the log: no
// write lands anywhere but the log, and each that does is whole.
TEST_F(DiagLogTest, OpenAndCloseWhileWriting) {
  ASSERT_TRUE(OpenDiagLog());
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (int i = 0; i < 500; ++i) {
      CloseDiagLog();
      // A descriptor opened meanwhile would take the closed one's number.
      const int fd = open((dir_ / "other").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) close(fd);
      // Lines written while the log is closed are dropped, and a reopen past the bound starts the
      // file anew. The check at the end therefore looks at whole lines and not at their count or
      // order.
      OpenDiagLog();
    }
    stop = true;
  });
  const std::string pad(40, '=');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (long i = 0; !stop; ++i) WriteDiagLog("P%d T%d L%ld %s.\n", static_cast<int>(getpid()), t, i, pad.c_str());
    });
  // The toggler sets stop after its last round, which ends the writers' loops, so they can be
  // joined next.
  toggler.join();
  for (auto &w : writers) w.join();
  CloseDiagLog();
  // The toggler created this file but wrote nothing to it; any content would be a log line sent to
  // a reused descriptor number.
  EXPECT_EQ(ReadFile(dir_ / "other"), "");
  std::istringstream in(ReadFile(LogPath()));
  std::string line;
  while (std::getline(in, line)) {
    std::string stamp, rest;
    long pid = 0, writer = 0, thread = 0, n = 0;
    ASSERT_TRUE(ParseLine(line, &stamp, &pid, &rest) && ParseWorkerText(rest, &writer, &thread, &n)) << line;
  }
}

}  // namespace
