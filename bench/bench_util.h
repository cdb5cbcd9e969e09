// Shared by the benchmark summaries.
#ifndef TKCRYPT_BENCH_BENCH_UTIL_H
#define TKCRYPT_BENCH_BENCH_UTIL_H

#include <cstdio>
#include <string>

namespace benchutil {

// A summary cell: the value in fmt, or "-" for what did not run (0 or less).
inline std::string cell(double v, const char *fmt) {
  char buf[32];
  if (v > 0) {
    std::snprintf(buf, sizeof buf, fmt, v);
  } else {
    std::snprintf(buf, sizeof buf, "-");
  }
  return std::string(buf);
}

}  // namespace benchutil

#endif
