// The function binder with real libraries: a bound library that records the
// binder's messages, one without the log entry, a file that is no library, a
// planted library in the current directory; the process-wide binder in child
// processes, in the static library here and in the shared one through a
// helper program.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/function_binder.h"
#include "support/platform_internal.h"
#include "support_test_util.h"

namespace {

using supporttest::ReadFile;
using supporttest::RunInChild;
using supporttest::ScratchDir;
using supporttest::WriteFile;

using Records = const char *(*)();
using Add = int (*)(int, int);

std::vector<std::string> SplitLines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::string Msg(const std::string &text) { return std::string(BINDER_TAG) + ": " + text + BINDER_MESSAGE_SUFFIX; }

void Copy(const std::string &from, const std::string &to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// A scratch search directory and a binder over it whose sink lines are kept.
class BinderTest : public ::testing::Test {
 protected:
  std::unique_ptr<FunctionBinder> MakeBinder(const std::string &bound, std::vector<std::string> dirs = {}) {
    if (dirs.empty()) dirs.push_back(dir_.path());
    return std::make_unique<FunctionBinder>(bound, dirs, [this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The records of the bound library, from the record after `skip` on.
  std::vector<std::string> RecordsOf(FunctionBinder &b, const std::string &module, size_t skip = 0) {
    auto records = reinterpret_cast<Records>(b.Resolve(module, "BinderTestRecords"));
    if (records == nullptr) return {"(no records function)"};
    std::vector<std::string> all = SplitLines(records());
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(skip, all.size())), all.end());
  }

  ScratchDir dir_;
  std::vector<std::string> lines_;
};

TEST_F(BinderTest, BoundLibraryReceivesEveryMessage) {
  Copy(BINDER_LOG_MODULE, dir_ / "bound.so");
  auto b = MakeBinder("bound.so");
  ASSERT_TRUE(b->BindBoundModule());
  EXPECT_TRUE(b->IsBound());
  EXPECT_TRUE(lines_.empty()) << lines_[0];  // the trace messages before binding are dropped
  std::vector<std::string> records = RecordsOf(*b, "bound.so");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], std::string("0|") + BINDER_TAG + "|5|(null)|" + BINDER_FMT_BOUND);

  auto add = reinterpret_cast<Add>(b->Resolve("bound.so", "BinderTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(b->Resolve("bound.so", "BinderTestAdd"), reinterpret_cast<void *>(add));

  // A missing function: null each time, a level-2 message each time.
  EXPECT_EQ(b->Resolve("bound.so", "NoSuchFunction"), nullptr);
  EXPECT_EQ(b->Resolve("bound.so", "NoSuchFunction"), nullptr);
  const std::string missing = std::string("0|") + BINDER_TAG + "|2|" + BINDER_CONTEXT_RESOLVE +
                              "|no function NoSuchFunction in bound.so";
  EXPECT_EQ(RecordsOf(*b, "bound.so", 1), (std::vector<std::string>{missing, missing}));

  // Once bound, messages of every level go to the library, none to the sink.
  b->AddSearchDirectory(dir_ / "sub");
  EXPECT_EQ(RecordsOf(*b, "bound.so", 3),
            (std::vector<std::string>{std::string("0|") + BINDER_TAG + "|4|" + BINDER_CONTEXT_FILES +
                                      "|search directory " + (dir_ / "sub")}));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(BinderTest, SevereMessagesReachTheSinkBeforeBinding) {
  auto b = MakeBinder("absent.so");
  EXPECT_FALSE(b->BindBoundModule());
  EXPECT_FALSE(b->IsBound());
  EXPECT_EQ(lines_, (std::vector<std::string>{Msg("absent.so not found"), Msg(BINDER_FMT_INIT_FAILED)}));
  lines_.clear();
  EXPECT_EQ(b->Resolve("absent.so", "BinderTestAdd"), nullptr);  // level 5: dropped
  EXPECT_FALSE(b->RegisterModule("other.so", "alt.so"));
  EXPECT_EQ(lines_, (std::vector<std::string>{Msg("neither other.so nor alt.so found")}));
}

TEST_F(BinderTest, AlternativeNameIsStoredUnderThePrimary) {
  Copy(BINDER_NOLOG_MODULE, dir_ / "alt.so");
  auto b = MakeBinder("bound.so");
  ASSERT_TRUE(b->RegisterModule("main.so", "alt.so"));
  auto add = reinterpret_cast<Add>(b->Resolve("main.so", "BinderTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);
  EXPECT_EQ(b->Resolve("alt.so", "BinderTestAdd"), nullptr);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(BinderTest, DirectoriesAreListedOnce) {
  std::filesystem::create_directory(dir_ / "Sub");
  std::string cwd;
  ASSERT_TRUE(PlatformCurrentDirectory(&cwd));
  const std::string relative = std::filesystem::relative(dir_.path(), cwd).string();
  auto b = MakeBinder("bound.so", {dir_.path(), dir_.path() + "/", dir_.path() + "/./", dir_ / "Sub/..", relative,
                                   dir_ / "Sub", dir_ / "sub"});
  EXPECT_EQ(b->SearchDirectories(), (std::vector<std::string>{dir_.path(), dir_ / "Sub", dir_ / "sub"}));
}

TEST_F(BinderTest, NoRecursionWhenTheBoundLibraryDoesNotLoad) {
  WriteFile(dir_ / "bound.so", "not a library\n");
  auto b = MakeBinder("bound.so");
  ASSERT_TRUE(b->BindBoundModule());  // the file is found; loading fails on first use
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0].rfind(std::string(BINDER_TAG) + ": cannot load " + (dir_ / "bound.so") + ": ", 0), 0u)
      << lines_[0];
  EXPECT_NE(lines_[0].find("bound.so"), std::string::npos);
  EXPECT_EQ(lines_[1], std::string(BINDER_FALLBACK_TAG) + ": " + BINDER_FALLBACK_TEXT + BINDER_MESSAGE_SUFFIX);
  EXPECT_EQ(lines_[2], Msg(BINDER_FMT_BOUND));
  // A later failure tries the load again for its own message and still ends
  // in the sink: the loader's complaint, the fallback, then the message.
  const std::string loadFailed = lines_[0];
  lines_.clear();
  EXPECT_EQ(b->Resolve("bound.so", "BinderTestAdd"), nullptr);
  EXPECT_EQ(lines_, (std::vector<std::string>{loadFailed, std::string(BINDER_FALLBACK_TAG) + ": " +
                                                              BINDER_FALLBACK_TEXT + BINDER_MESSAGE_SUFFIX,
                                              loadFailed}));
}

TEST_F(BinderTest, NoRecursionWhenTheLogEntryIsMissing) {
  Copy(BINDER_NOLOG_MODULE, dir_ / "bound.so");
  auto b = MakeBinder("bound.so");
  ASSERT_TRUE(b->BindBoundModule());
  EXPECT_EQ(lines_, (std::vector<std::string>{Msg(std::string("no function ") + BINDER_LOG_ENTRY_NAME + " in bound.so"),
                                              std::string(BINDER_FALLBACK_TAG) + ": " + BINDER_FALLBACK_TEXT +
                                                  BINDER_MESSAGE_SUFFIX,
                                              Msg(BINDER_FMT_BOUND)}));
  auto add = reinterpret_cast<Add>(b->Resolve("bound.so", "BinderTestAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(1, 1), 2);
}

TEST_F(BinderTest, RefusesNamesThatLeaveTheDirectory) {
  std::filesystem::create_directory(dir_ / "dir.so");
  Copy(BINDER_NOLOG_MODULE, dir_ / "dir.so/inner.so");
  auto b = MakeBinder("bound.so");
  const struct {
    std::string name, alt, message;
  } cases[] = {
      {"", "", Msg("unusable path or name ")},
      {".", "", Msg("unusable path or name .")},
      {"..", "", Msg("unusable path or name ..")},
      {"dir.so/inner.so", "", Msg("unusable path or name dir.so/inner.so")},
      {"../x.so", "", Msg("unusable path or name ../x.so")},
      {"ok.so", "../alt.so", Msg("unusable path or name ../alt.so")},
      {"dir.so", "", Msg("dir.so not found")},  // a directory is not a module file
  };
  for (const auto &c : cases) {
    lines_.clear();
    EXPECT_FALSE(b->RegisterModule(c.name, c.alt)) << c.name;
    EXPECT_EQ(lines_, (std::vector<std::string>{c.message})) << c.name;
  }
}

TEST_F(BinderTest, LongMessagesAreCut) {
  auto b = MakeBinder("absent.so");
  const std::string text(5000, 'x');
  b->Log(BINDER_LEVEL_ERROR, nullptr, "%s", text.c_str());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].size(), BINDER_TEXT_MAX);
  EXPECT_EQ(lines_[0], Msg(text).substr(0, BINDER_TEXT_MAX));
  // The caller's text is formatted once: a '%' in it stays as it is.
  lines_.clear();
  b->Log(BINDER_LEVEL_WARNING, "ctx", "%s", "100%s %d");
  EXPECT_EQ(lines_, (std::vector<std::string>{Msg("100%s %d")}));
  // Levels 4 and 5 (and 0) are dropped while not bound.
  lines_.clear();
  b->Log(BINDER_LEVEL_INFO, nullptr, "info");
  b->Log(BINDER_LEVEL_TRACE, nullptr, "trace");
  b->Log(0, nullptr, "zero");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(BinderTest, ResolveFromManyThreads) {
  Copy(BINDER_LOG_MODULE, dir_ / "bound.so");
  auto b = MakeBinder("bound.so");
  ASSERT_TRUE(b->BindBoundModule());
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<std::thread> pool;
  std::atomic<int> wrong{0};
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto add = reinterpret_cast<Add>(b->Resolve("bound.so", "BinderTestAdd"));
        if (add == nullptr || add(t, i) != t + i) ++wrong;
        if (b->Resolve("bound.so", "Missing" + std::to_string(i % 3)) != nullptr) ++wrong;
      }
    });
  for (auto &th : pool) th.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(RecordsOf(*b, "bound.so", 1).size(), static_cast<size_t>(kThreads * kRounds));
}

TEST(BinderPaths, DirectoryOfAndFullPath) {
  EXPECT_EQ(DirectoryOf("/x.so"), "/");
  EXPECT_EQ(DirectoryOf("/a/b/x.so"), "/a/b");
  EXPECT_EQ(DirectoryOf("/a//x.so"), "/a");
  EXPECT_EQ(DirectoryOf("x.so"), ".");
  EXPECT_EQ(DirectoryOf(""), ".");
  std::string out;
  EXPECT_FALSE(FullPath("", &out));
  ASSERT_TRUE(FullPath("/a/./b/../c//d/", &out));
  EXPECT_EQ(out, "/a/c/d");
  ASSERT_TRUE(FullPath("/..", &out));
  EXPECT_EQ(out, "/");
  std::string cwd;
  ASSERT_TRUE(PlatformCurrentDirectory(&cwd));
  ASSERT_TRUE(FullPath("rel", &out));
  EXPECT_EQ(out, cwd == "/" ? "/rel" : cwd + "/rel");
}

TEST(BinderSinks, DefaultSinkWritesOneLine) {
  std::string err;
  EXPECT_EQ(RunInChild([] {
              DefaultBinderSink("a line");
              return 0;
            }, &err),
            0);
  EXPECT_EQ(err, "a line\n");
}

std::string ProgramDirectory() {
  return DirectoryOf(std::filesystem::read_symlink("/proc/self/exe").string());
}

// The process-wide binder, each case in a child process.  Beside this test
// program there is no bound library.
TEST(BinderInstance, StaticLibraryUsesTheProgramDirectory) {
  std::string err;
  const std::string programDir = ProgramDirectory();
  const int code = RunInChild([&] {
    FunctionBinder *b = FunctionBinder::Instance();
    if (b == nullptr || FunctionBinder::Instance() != b) return 10;
    if (b->SearchDirectories() != std::vector<std::string>{programDir}) return 11;
    if (b->IsBound()) return 12;
    if (b->Resolve(g_boundModuleName, BINDER_LOG_ENTRY_NAME) != nullptr) return 13;
    return 0;
  }, &err);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(err, Msg(std::string(g_boundModuleName) + " not found") + "\n" + Msg(BINDER_FMT_INIT_FAILED) + "\n");
}

// A library of the bound name in the current directory is never loaded by
// default (its constructor would leave a marker).
TEST(BinderInstance, PlantedLibraryInTheCurrentDirectoryIsNotLoaded) {
  ScratchDir cwd;
  Copy(BINDER_PLANTED_MODULE, cwd / g_boundModuleName);
  const std::string marker = cwd / "marker";
  setenv("TKCRYPT_PLANT_MARKER", marker.c_str(), 1);
  const int code = RunInChild([&] {
    if (chdir(cwd.path().c_str()) != 0) return 10;
    FunctionBinder *b = FunctionBinder::Instance();
    b->Resolve(g_boundModuleName, "BinderLog");
    FunctionBinder own(g_boundModuleName, {}, [](std::string_view) {});
    own.AddDefaultSearchDirectories();
    own.BindBoundModule();
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Through the shared library as well.
  const std::string command = "cd '" + cwd.path() + "' && LD_LIBRARY_PATH='" +
                              DirectoryOf(TKCRYPT_SHARED_LIBRARY) + "' '" BINDER_HELPER "' dirs >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The fixture itself works: asked for the directory, the binder loads it.
  FunctionBinder asked(g_boundModuleName, {cwd.path()}, [](std::string_view) {});
  asked.BindBoundModule();
  EXPECT_TRUE(std::filesystem::exists(marker));
  unsetenv("TKCRYPT_PLANT_MARKER");
}

std::string RunHelper(const std::string &env, const std::string &args, int *status) {
  const std::string command = env + " '" BINDER_HELPER "' " + args + " 2>/dev/null";
  FILE *p = popen(command.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// libtkcrypt.so finds its own directory from the loader, also when it was
// found through a relative LD_LIBRARY_PATH and the program changed directory.
TEST(BinderInstance, SharedLibraryUsesItsOwnDirectory) {
  std::string libDir;
  ASSERT_TRUE(FullPath(DirectoryOf(std::filesystem::canonical(TKCRYPT_SHARED_LIBRARY).string()), &libDir));
  int status = -1;
  EXPECT_EQ(RunHelper("LD_LIBRARY_PATH='" + libDir + "'", "dirs", &status), libDir + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunHelper("cd '" + libDir + "' && LD_LIBRARY_PATH=.", "--chdir / dirs", &status), libDir + "\n");
  EXPECT_EQ(status, 0);
}

// End to end: a copy of the shared library with the bound library beside it;
// the first Instance call binds it and announces that to its log function.
TEST(BinderInstance, SharedLibraryBindsTheLibraryBesideIt) {
  ScratchDir dir;
  Copy(TKCRYPT_SHARED_LIBRARY, dir / TKCRYPT_SHARED_SONAME);
  Copy(BINDER_LOG_MODULE, dir / g_boundModuleName);
  int status = -1;
  const std::string out = RunHelper("LD_LIBRARY_PATH='" + dir.path() + "'", "records", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, std::string("0|") + BINDER_TAG + "|5|(null)|" + BINDER_FMT_BOUND + "\n");
}

}  // namespace
