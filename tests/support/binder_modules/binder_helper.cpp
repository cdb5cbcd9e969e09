// A program linked with the shared library that reports what the process-wide
// binder does there.  binder_helper [--chdir DIR] dirs|records
//   dirs     the search directories, one a line
//   records  the bound library's records of the binder's messages
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/function_binder.h"

int main(int argc, char **argv) {
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--chdir") == 0) {
    if (chdir(argv[i + 1]) != 0) return 3;
    i += 2;
  }
  if (i >= argc) return 2;
  FunctionBinder *binder = FunctionBinder::Instance();
  if (binder == nullptr || binder != FunctionBinder::Instance()) return 4;
  if (std::strcmp(argv[i], "dirs") == 0) {
    for (const std::string &dir : binder->SearchDirectories()) std::printf("%s\n", dir.c_str());
    return 0;
  }
  if (std::strcmp(argv[i], "records") == 0) {
    using Records = const char *(*)();
    auto records = reinterpret_cast<Records>(binder->Resolve(g_boundModuleName, "BinderTestRecords"));
    if (records == nullptr) return 5;
    std::fputs(records(), stdout);
    return 0;
  }
  return 2;
}
