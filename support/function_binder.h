// The function binder: finds a dynamic library by file name in a list of
// search directories, loads it when one of its functions is first needed and
// resolves functions by name, caching their addresses.
//
// One library is bound in particular (its file name is a build setting,
// g_boundModuleName).  Until it is registered, the severe messages (levels 1
// to 3) go to a line sink and the others are dropped; once it is, every
// message is forwarded to its log function BINDER_LOG_ENTRY_NAME, of the type
// BinderLogEntry.  Libraries are loaded by absolute path and never unloaded.
// A binder may be used from any thread: one recursive mutex guards its
// state, and it is held while the bound library's log function runs (that
// function may call back into the binder on the same thread).
//
// This header needs C++17 or later: the line sink takes a std::string_view.
#ifndef TKCRYPT_SUPPORT_FUNCTION_BINDER_H
#define TKCRYPT_SUPPORT_FUNCTION_BINDER_H

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/support_api.h"

// File name of the bound library (a build setting).
TK_SUPPORT_API extern const char g_boundModuleName[];

// Message levels, 1 most severe.
enum {
  BINDER_LEVEL_FATAL = 1,    // initialisation failed
  BINDER_LEVEL_ERROR = 2,    // library not loadable, function not found, unusable path or name
  BINDER_LEVEL_WARNING = 3,  // module file not found
  BINDER_LEVEL_INFO = 4,     // search directory added
  BINDER_LEVEL_TRACE = 5     // path tried, file found, unknown module, binder bound
};

// Characters of one sink line; longer messages are cut there.
constexpr size_t BINDER_TEXT_MAX = 4093;

// The bound library's log function: identifier (always 0), BINDER_TAG, the
// level, the context (may be null), the format and its arguments.
extern "C" typedef void (*BinderLogEntry)(int32_t identifier, const char *tag, int32_t level,
                                          const char *context, const char *format, va_list args);

constexpr char BINDER_LOG_ENTRY_NAME[] = "BinderLog";
constexpr char g_binderContextName[] = "binder";
constexpr char BINDER_TAG[] = "tkcrypt binder";
constexpr char BINDER_CONTEXT_RESOLVE[] = "resolve";
constexpr char BINDER_CONTEXT_FILES[] = "fs";
constexpr char BINDER_MESSAGE_SUFFIX[] = ".";
constexpr char BINDER_FALLBACK_TAG[] = "tkcrypt binder";
constexpr char BINDER_FALLBACK_TEXT[] = "no log function to call";

// Message formats (macros, so that the compiler checks their arguments).
#define BINDER_FMT_LOAD_FAILED "cannot load %s: %s"
#define BINDER_FMT_NO_FUNCTION "no function %s in %s"
#define BINDER_FMT_BAD_PATH "unusable path or name %s"
#define BINDER_FMT_UNKNOWN_MODULE "function %s asked of unknown module %s"
#define BINDER_FMT_DIRECTORY_ADDED "search directory %s"
#define BINDER_FMT_NOT_FOUND "%s not found"
#define BINDER_FMT_NOT_FOUND_EITHER "neither %s nor %s found"
#define BINDER_FMT_TRYING "trying %s"
#define BINDER_FMT_FOUND "found %s"
#define BINDER_FMT_BOUND "bound module registered"
#define BINDER_FMT_INIT_FAILED "function binder initialisation failed"

// Receives one message line, without a line break, at most BINDER_TEXT_MAX
// bytes.
using BinderSink = std::function<void(std::string_view line)>;

// The default sink: the line and '\n' in one write to the standard error.
TK_SUPPORT_API void DefaultBinderSink(std::string_view line);

// A library the binder knows.
struct BoundModule {
  std::string foundDirectory;                    // the search directory it was found in
  std::string modulePath;                        // its absolute path
  void *moduleHandle = nullptr;                  // null until loaded
  std::map<std::string, void *> functionCache;   // found addresses only
};

class TK_SUPPORT_API FunctionBinder {
 public:
  // The process-wide binder, made on the first call: it searches the
  // directory of the file that holds the binder's code and binds
  // g_boundModuleName, sending its messages to DefaultBinderSink.  Safe to
  // call from any thread and from within the binder's own messages.
  static FunctionBinder *Instance();

  // A binder of its own (for tests and embedders): the bound library's file
  // name, the directories to search (added through AddSearchDirectory) and
  // the sink (empty: DefaultBinderSink).  Call BindBoundModule to bind.
  FunctionBinder(std::string boundModuleName, const std::vector<std::string> &directories,
                 BinderSink sink = BinderSink());
  FunctionBinder(const FunctionBinder &) = delete;
  FunctionBinder &operator=(const FunctionBinder &) = delete;

  // Registers the bound library (EnsureInitialised): on failure a level-1
  // message; on success the binder is bound and announces it at level 5,
  // which loads the library to reach its log function.  Answers the result
  // of EnsureInitialised.
  bool BindBoundModule();

  // The function's address, or null; loads the module on first need.
  void *Resolve(const std::string &module, const std::string &function);
  // Finds module (or else altName, "" for none) in the search directories and
  // records it under module; true when it is known.  Names must be plain file
  // names: empty, ".", ".." and names with '/' are refused.
  bool RegisterModule(const std::string &module, const std::string &altName);
  // Appends the absolute form of dir unless it is listed already.
  void AddSearchDirectory(const std::string &dir);
  // The directory of the file holding the binder's code, only: the current
  // directory is searched when a caller adds it.
  void AddDefaultSearchDirectories();
  bool LoadModule(BoundModule &module);
  bool EnsureInitialised();
  // Routes one message (see the file comment).
  void Log(int level, const char *context, const char *format, ...) __attribute__((format(printf, 4, 5)));

  void SetSink(BinderSink sink);
  std::vector<std::string> SearchDirectories() const;
  bool IsBound() const;

 private:
  FunctionBinder();
  void VLog(int level, const char *context, const char *format, va_list args)
      __attribute__((format(printf, 4, 0)));
  void ForwardLog(int32_t identifier, const char *tag, int level, const char *context, const char *format,
                  va_list args) __attribute__((format(printf, 6, 0)));
  void VPrintBinderMessage(const char *tag, const char *format, va_list args)
      __attribute__((format(printf, 3, 0)));
  void PrintBinderMessage(const char *tag, const char *format, ...) __attribute__((format(printf, 3, 4)));
  void SendLine(const std::string &text);
  bool TakeFound(const std::string &dir, const std::string &path, const std::string &module);

  mutable std::recursive_mutex mutex;
  std::string boundName;
  BinderSink lineSink;
  std::map<std::string, BoundModule> modules;
  std::vector<std::string> searchDirectories;
  bool initialised = false;
  bool bound = false;
  bool forwarding = false;  // inside ForwardLog: messages raised there go to the sink
};

#endif
