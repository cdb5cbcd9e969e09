// A library for the binder's tests that exports the log entry: it records
// every message ("identifier|tag|level|context|text") and hands the records
// back through BinderTestRecords; BinderTestAdd is a plain function to resolve.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex g_mutex;
std::string g_records;
std::string g_copy;
}  // namespace

extern "C" __attribute__((visibility("default"), format(printf, 5, 0))) void BinderLog(
    int32_t identifier, const char *tag, int32_t level, const char *context, const char *format, va_list args) {
  char text[8192];
  std::vsnprintf(text, sizeof text, format, args);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_records += std::to_string(identifier) + "|" + tag + "|" + std::to_string(level) + "|" +
               (context ? context : "(null)") + "|" + text + "\n";
}

// All records so far; the text stays valid until the next call.
extern "C" __attribute__((visibility("default"))) const char *BinderTestRecords() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_copy = g_records;
  return g_copy.c_str();
}

extern "C" __attribute__((visibility("default"))) int BinderTestAdd(int a, int b) { return a + b; }
