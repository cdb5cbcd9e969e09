#include "support/diag_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "support/diag_log_internal.h"
#include "support/platform_internal.h"

#ifndef TKCRYPT_DIAG_LOG_NAME
#define TKCRYPT_DIAG_LOG_NAME "tkcrypt.log"
#endif

const char DIAG_LOG_FILE_NAME[] = TKCRYPT_DIAG_LOG_NAME;

namespace {

// The log's descriptor, -1 while logging is off.  The mutex orders open,
// write and close, so that no write lands on a closed or reused descriptor;
// reading it without the mutex only spares a write the formatting while
// logging is off.
std::mutex g_diagLogMutex;
std::atomic<int> g_diagLog{-1};

}  // namespace

std::string DiagLogPath() { return PlatformTempDirectory() + DIAG_LOG_FILE_NAME; }

void WriteDiagLogPrefix(std::string *line) {
  char stamp[DIAG_LOG_TIME_MAX];
  std::tm local;
  stamp[0] = '\0';
  if (PlatformLocalTime(std::time(nullptr), &local) &&
      std::strftime(stamp, sizeof stamp, DIAG_LOG_TIME_FORMAT, &local) == 0)
    stamp[0] = '\0';
  char prefix[DIAG_LOG_TIME_MAX + 32];
  const int n = std::snprintf(prefix, sizeof prefix, DIAG_LOG_PREFIX_FORMAT, stamp, PlatformProcessId());
  if (n > 0) line->append(prefix, static_cast<size_t>(n) < sizeof prefix ? static_cast<size_t>(n) : sizeof prefix - 1);
}

bool OpenDiagLog() {
  std::lock_guard<std::mutex> lock(g_diagLogMutex);
  if (g_diagLog >= 0) return true;
  const int fd = PlatformOpenForAppend(DiagLogPath());
  if (fd < 0) return false;
  PlatformFileStatus st;
  // Only our own plain file: a hard link would let the log write into (and
  // truncate) a file that is somebody else's business.
  if (!PlatformStatus(fd, &st) || !st.regular || !st.ownedByUser || st.linkCount != 1 ||
      (st.size > DIAG_LOG_MAX_BYTES && !PlatformTruncate(fd))) {
    PlatformClose(fd);
    return false;
  }
  g_diagLog = fd;
  return true;
}

int WriteDiagLog(const char *format, ...) {
  if (g_diagLog.load(std::memory_order_relaxed) < 0) return 0;
  std::string line;
  WriteDiagLogPrefix(&line);
  const size_t prefixLength = line.size();
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
    line.append(small, static_cast<size_t>(n));
  } else if (n >= 0) {
    line.resize(prefixLength + static_cast<size_t>(n) + 1);
    std::vsnprintf(&line[prefixLength], static_cast<size_t>(n) + 1, format, again);
    line.resize(prefixLength + static_cast<size_t>(n));
  }
  va_end(again);
  std::lock_guard<std::mutex> lock(g_diagLogMutex);
  const int fd = g_diagLog.load(std::memory_order_relaxed);
  if (fd < 0) return 0;
  if (n < 0) return -1;
  return PlatformWriteOnce(fd, line.data(), line.size()) ? 0 : -1;
}

void CloseDiagLog() {
  std::lock_guard<std::mutex> lock(g_diagLogMutex);
  if (g_diagLog < 0) return;
  PlatformClose(g_diagLog);
  g_diagLog = -1;
}
