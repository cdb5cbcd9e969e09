/*
 * Finds shared libraries in an ordered list of directories, loads them on demand and hands out the
 * addresses of their functions. RegisterModule only records where a file lies; the first Resolve
 * for that name loads it, and later calls reuse the stored handle and addresses. Messages travel
 * through the same machinery: once the bound library is registered, Log leads by way of VLog and
 * ForwardLog back into Resolve to reach that library's log function. Methods therefore re-enter
 * each other under one recursive mutex, and the forwarding flag ends the circle by turning nested
 * messages to the line sink.
 */
#include "support/function_binder.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "support/platform_internal.h"

#ifndef TKCRYPT_BINDER_MODULE
#define TKCRYPT_BINDER_MODULE "libtkbound.so"
#endif

const char g_boundModuleName[] = TKCRYPT_BINDER_MODULE;

namespace {

// The process-wide binder: a plain pointer and a first-call flag, set under
// a recursive lock before the binder is initialised, so that a call coming
// back during the first one (from the bound library's log function) gets the
// binder instead of waiting for itself.
FunctionBinder *g_functionBinder = nullptr;
bool g_instanceStarted = false;
std::atomic<bool> g_instanceReady{false};

// Built on first use, so Instance also works when called while another source file's globals are
// still being initialised.
std::recursive_mutex &InstanceMutex() {
  static std::recursive_mutex m;
  return m;
}

// printf into a string; false when the format fails.
bool FormatText(std::string *out, const char *format, va_list args) __attribute__((format(printf, 2, 0)));
// The first vsnprintf uses up args, so the second pass needs its own copy. A 300-character result
// does not fit small: out grows to 301 for the terminating zero and is then trimmed to 300.
bool FormatText(std::string *out, const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  bool ok = n >= 0;
  if (ok && static_cast<size_t>(n) < sizeof small) {
    out->assign(small, static_cast<size_t>(n));
  } else if (ok) {
    out->resize(static_cast<size_t>(n) + 1);
    ok = std::vsnprintf(&(*out)[0], static_cast<size_t>(n) + 1, format, again) == n;
    out->resize(static_cast<size_t>(n));
  }
  va_end(again);
  return ok;
}

// A module name must stay inside the search directory it is joined to.
bool PlainName(const std::string &name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string JoinPath(const std::string &dir, const std::string &name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + '/' + name;
}

}  // namespace

void DefaultBinderSink(std::string_view line) { PlatformWriteErrorLine(line.data(), line.size()); }

// The release store pairs with the acquire load, so a thread that sees the flag set also sees the
// pointer and the finished bind. Until then other threads wait at the lock. The result of the bind
// is not looked at: a binder that failed to bind is published too, and later calls do not try
// again.
FunctionBinder *FunctionBinder::Instance() {
  if (g_instanceReady.load(std::memory_order_acquire)) return g_functionBinder;
  std::lock_guard<std::recursive_mutex> lock(InstanceMutex());
  if (!g_instanceStarted) {
    g_instanceStarted = true;
    g_functionBinder = new FunctionBinder();
    g_functionBinder->BindBoundModule();
    g_instanceReady.store(true, std::memory_order_release);
  }
  return g_functionBinder;
}

FunctionBinder::FunctionBinder() : boundName(g_boundModuleName), lineSink(DefaultBinderSink) {
  AddDefaultSearchDirectories();
}

// An empty sink is replaced here because calling an empty std::function throws.
FunctionBinder::FunctionBinder(std::string boundModuleName, const std::vector<std::string> &directories,
                               BinderSink sink)
    : boundName(std::move(boundModuleName)), lineSink(sink ? std::move(sink) : BinderSink(DefaultBinderSink)) {
  for (const std::string &dir : directories) AddSearchDirectory(dir);
}

bool FunctionBinder::BindBoundModule() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (bound) return true;
  if (!EnsureInitialised()) {
    Log(BINDER_LEVEL_FATAL, g_binderContextName, BINDER_FMT_INIT_FAILED);
    return false;
  }
  // Set before the announcement, since VLog forwards only when bound is true and would otherwise
  // drop a level-5 message.
  bound = true;
  Log(BINDER_LEVEL_TRACE, nullptr, BINDER_FMT_BOUND);
  return true;
}

bool FunctionBinder::EnsureInitialised() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Only success is remembered. After a failure the search runs again on the next call, so a
  // caller may add a directory and bind once more.
  if (!initialised) initialised = RegisterModule(boundName, "");
  return initialised;
}

void FunctionBinder::AddDefaultSearchDirectories() {
  std::string dir;
  if (OwnModuleDirectory(&dir)) AddSearchDirectory(dir);
}

void FunctionBinder::AddSearchDirectory(const std::string &dir) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  std::string absolute;
  if (!FullPath(dir, &absolute)) return;
  for (const std::string &known : searchDirectories)
    if (known == absolute) return;
  Log(BINDER_LEVEL_INFO, BINDER_CONTEXT_FILES, BINDER_FMT_DIRECTORY_ADDED, absolute.c_str());
  searchDirectories.push_back(absolute);
}

bool FunctionBinder::TakeFound(const std::string &dir, const std::string &path, const std::string &module) {
  if (!FileExists(path)) return false;
  std::string absolute;
  if (!FullPath(path, &absolute)) {
    Log(BINDER_LEVEL_ERROR, BINDER_CONTEXT_FILES, BINDER_FMT_BAD_PATH, path.c_str());
    return false;
  }
  Log(BINDER_LEVEL_TRACE, BINDER_CONTEXT_FILES, BINDER_FMT_FOUND, absolute.c_str());
  BoundModule found;
  found.foundDirectory = dir;
  found.modulePath = absolute;
  // Filed under the requested name even when the file found was the alternative, because Resolve
  // looks it up by that name. emplace leaves an entry already there untouched.
  modules.emplace(module, found);
  return true;
}

// Both names are tried in one directory before the next is searched, so altName in the first
// directory wins over module in the second. A known module answers true without touching the disk.
bool FunctionBinder::RegisterModule(const std::string &module, const std::string &altName) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (!PlainName(module)) {
    Log(BINDER_LEVEL_ERROR, BINDER_CONTEXT_FILES, BINDER_FMT_BAD_PATH, module.c_str());
    return false;
  }
  if (modules.count(module) != 0) return true;
  if (!altName.empty() && !PlainName(altName)) {
    Log(BINDER_LEVEL_ERROR, BINDER_CONTEXT_FILES, BINDER_FMT_BAD_PATH, altName.c_str());
    return false;
  }
  // By index: a message may reach code that adds a directory meanwhile.
  for (size_t i = 0; i < searchDirectories.size(); ++i) {
    // A copy, because a directory added during a message may move the vector's storage.
    const std::string dir = searchDirectories[i];
    const std::string path = JoinPath(dir, module);
    Log(BINDER_LEVEL_TRACE, BINDER_CONTEXT_FILES, BINDER_FMT_TRYING, path.c_str());
    if (TakeFound(dir, path, module)) return true;
    if (!altName.empty() && TakeFound(dir, JoinPath(dir, altName), module)) return true;
  }
  if (!altName.empty())
    Log(BINDER_LEVEL_WARNING, g_binderContextName, BINDER_FMT_NOT_FOUND_EITHER, module.c_str(), altName.c_str());
  else
    Log(BINDER_LEVEL_WARNING, g_binderContextName, BINDER_FMT_NOT_FOUND, module.c_str());
  return false;
}

bool FunctionBinder::LoadModule(BoundModule &module) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (module.moduleHandle != nullptr) return true;
  std::string absolute;
  if (!FullPath(module.modulePath, &absolute)) return false;
  std::string error;
  // A failed load leaves the handle null, so the next Resolve tries again.
  module.moduleHandle = PlatformLoadLibrary(absolute, &error);
  if (module.moduleHandle == nullptr) {
    Log(BINDER_LEVEL_ERROR, BINDER_CONTEXT_FILES, BINDER_FMT_LOAD_FAILED, module.modulePath.c_str(), error.c_str());
    return false;
  }
  return true;
}

void *FunctionBinder::Resolve(const std::string &module, const std::string &function) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  auto it = modules.find(module);
  if (it == modules.end()) {
    Log(BINDER_LEVEL_TRACE, BINDER_CONTEXT_RESOLVE, BINDER_FMT_UNKNOWN_MODULE, function.c_str(), module.c_str());
    return nullptr;
  }
  // Entries of the map are never removed, so it stays valid across messages.
  BoundModule &entry = it->second;
  if (!LoadModule(entry)) return nullptr;
  auto cached = entry.functionCache.find(function);
  if (cached != entry.functionCache.end()) return cached->second;
  void *address = PlatformFindSymbol(entry.moduleHandle, function);
  if (address == nullptr) {
    Log(BINDER_LEVEL_ERROR, BINDER_CONTEXT_RESOLVE, BINDER_FMT_NO_FUNCTION, function.c_str(), module.c_str());
    return nullptr;
  }
  // Only successes are cached; a missing function is searched for, and reported, on each request.
  entry.functionCache[function] = address;
  return address;
}

void FunctionBinder::Log(int level, const char *context, const char *format, ...) {
  va_list args;
  va_start(args, format);
  VLog(level, context, format, args);
  va_end(args);
}

void FunctionBinder::VLog(int level, const char *context, const char *format, va_list args) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (bound && !forwarding) {
    // While unbound, or nested inside a forward, only levels 1 to 3 are printed: a nested level-2
    // load error reaches the sink, a level-5 trace does not.
    ForwardLog(0, BINDER_TAG, level, context, format, args);
  } else if (level < BINDER_LEVEL_INFO && level != 0) {
    VPrintBinderMessage(BINDER_TAG, format, args);
  }
}

void FunctionBinder::ForwardLog(int32_t identifier, const char *tag, int level, const char *context,
                                const char *format, va_list args) {
  // Messages raised while the log function is being resolved (or while it
  // runs and calls back) go to the sink, never back here.
  struct Reset {
    // The destructor clears the flag on the early return and on an exception as well; left set, it
    // would stop all later forwarding.
    bool &flag;
    ~Reset() { flag = false; }
  } reset{forwarding};
  forwarding = true;
  void *entry = Resolve(boundName, BINDER_LOG_ENTRY_NAME);
  if (entry == nullptr) {
    // This path skips VLog's level filter, so here even a level-5 message is printed, after the
    // fallback line.
    PrintBinderMessage(BINDER_FALLBACK_TAG, "%s", BINDER_FALLBACK_TEXT);
    VPrintBinderMessage(tag, format, args);
    return;
  }
  reinterpret_cast<BinderLogEntry>(entry)(identifier, tag, static_cast<int32_t>(level), context, format, args);
}

void FunctionBinder::PrintBinderMessage(const char *tag, const char *format, ...) {
  va_list args;
  va_start(args, format);
  VPrintBinderMessage(tag, format, args);
  va_end(args);
}

void FunctionBinder::VPrintBinderMessage(const char *tag, const char *format, va_list args) {
  // The caller's message is formatted on its own and then joined as plain
  // text, so that nothing in the tag is taken for a conversion.
  std::string message;
  if (!FormatText(&message, format, args)) return;
  std::string text(tag);
  text += ": ";
  text += message;
  text += BINDER_MESSAGE_SUFFIX;
  SendLine(text);
}

void FunctionBinder::SendLine(const std::string &text) {
  if (text.empty()) return;
  // A text of 5000 bytes is cut to its first 4093, losing the suffix. The view points into text
  // and is valid only during the call.
  lineSink(std::string_view(text.data(), text.size() < BINDER_TEXT_MAX ? text.size() : BINDER_TEXT_MAX));
}

void FunctionBinder::SetSink(BinderSink sink) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  lineSink = sink ? std::move(sink) : BinderSink(DefaultBinderSink);
}

std::vector<std::string> FunctionBinder::SearchDirectories() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Returned by value, so the caller reads it without needing the lock.
  return searchDirectories;
}

bool FunctionBinder::IsBound() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // True means the library's file was found and registered, not that it could be loaded.
  return bound;
}
