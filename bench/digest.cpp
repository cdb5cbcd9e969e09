// SHA-1 and MD5 throughput: every compression routine, the routine chosen
// for this processor, and OpenSSL's EVP digests, on 64 B, 1 KiB, 8 KiB and 64 KiB
// messages (init, one update, final per iteration).
//
// OpenSSL is measured twice.  The program re-executes itself with an
// OPENSSL_ia32cap that masks the SHA extensions and SSSE3 (which also turns
// off every vector path), so that in the measuring process, side by side
// with our routines, OpenSSL runs its scalar code; a child process without
// the mask measures OpenSSL with all its processor paths (the SHA
// extensions where present).  A summary with MB/s and ours/peer throughput
// (our best routine over both OpenSSL figures; above 1 = ours faster) ends
// the run.  An OPENSSL_ia32cap set by
// the caller is kept as it is.
//
// Run: bench_digest [--benchmark_min_time=0.5] [--benchmark_repetitions=5]
//                   [--benchmark_enable_random_interleaving=true] [--no-child]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/bench_util.h"
#include "rate_collector.h"

#include "toolkit/md5.h"
#include "toolkit/sha1.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace {

// The mask that leaves OpenSSL its scalar SHA-1: second word bit 29 is the
// SHA extension flag, first word bit 41 is SSSE3 (every vector SHA-1 path
// of OpenSSL requires it).
constexpr const char *kScalarMask = "~0x20000000000:~0x20000000";
constexpr const char *kChildEnv = "TKCRYPT_BENCH_DIGEST_CHILD";
constexpr const char *kMaskedEnv = "TKCRYPT_BENCH_DIGEST_MASKED";

const size_t kSizes[] = {64, 1024, 8192, 65536};

struct Sha1Variant {
  const char *name;
  Sha1BlockFn fn;
};
const Sha1Variant kSha1Variants[] = {
    {"generic", sha1_blocks_generic},
    {"p6", sha1_blocks_p6},
    {"386", sha1_blocks_386},
    {"amd", sha1_blocks_amd_adapter},
};

struct Md5Variant {
  const char *name;
  Md5BlockFn fn;
};
const Md5Variant kMd5Variants[] = {
    {"generic", md5_blocks_generic},
    {"amd", md5_blocks_amd_adapter},
};

std::vector<uint8_t> &buffer() {
  static std::vector<uint8_t> buf = [] {
    std::vector<uint8_t> b(65536 + 64);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
    return b;
  }();
  return buf;
}

void sha1_run(benchmark::State &state, Sha1BlockFn fn, size_t n) {
  const uint8_t *p = buffer().data();
  Sha1Context ctx;
  sha1_init(&ctx);
  uint8_t out[20];
  for (auto _ : state) {
    sha1_absorb(&ctx, p, static_cast<uint32_t>(n), fn);
    sha1_finish(&ctx, out, fn);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void sha1_selected(benchmark::State &state, size_t n) {
  const uint8_t *p = buffer().data();
  Sha1Context ctx;
  sha1_init(&ctx);
  uint8_t out[20];
  for (auto _ : state) {
    sha1_update(&ctx, p, static_cast<uint32_t>(n));
    sha1_final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void md5_run(benchmark::State &state, Md5BlockFn fn, size_t n) {
  const uint8_t *p = buffer().data();
  Md5Context ctx;
  md5_init(&ctx);
  uint8_t out[16];
  for (auto _ : state) {
    if (fn) ctx.blockFn = fn;
    md5_update(&ctx, p, static_cast<uint32_t>(n));
    md5_final(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

#ifdef TKCRYPT_HAVE_OPENSSL
void openssl_run(benchmark::State &state, const char *alg, size_t n) {
  const uint8_t *p = buffer().data();
  EVP_MD *md = EVP_MD_fetch(nullptr, alg, nullptr);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (md == nullptr || ctx == nullptr) {
    state.SkipWithError("OpenSSL digest unavailable");
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return;
  }
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned outLen = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, p, n);
    EVP_DigestFinal_ex(ctx, out, &outLen);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
}
#endif

using Collector = benchutil::RateCollector;

std::string key(const char *alg, const std::string &who, size_t n) {
  return std::string(alg) + "/" + who + "/" + std::to_string(n);
}

void register_all(bool opensslOnly) {
  for (size_t n : kSizes) {
    if (!opensslOnly) {
      for (const auto &v : kSha1Variants)
        benchmark::RegisterBenchmark(key("SHA1", v.name, n).c_str(), sha1_run, v.fn, n);
      benchmark::RegisterBenchmark(key("SHA1", "selected", n).c_str(), sha1_selected, n);
    }
#ifdef TKCRYPT_HAVE_OPENSSL
    benchmark::RegisterBenchmark(key("SHA1", "OpenSSL", n).c_str(), openssl_run, "SHA1", n);
#endif
  }
  for (size_t n : kSizes) {
    if (!opensslOnly) {
      for (const auto &v : kMd5Variants)
        benchmark::RegisterBenchmark(key("MD5", v.name, n).c_str(), md5_run, v.fn, n);
      benchmark::RegisterBenchmark(key("MD5", "selected", n).c_str(), md5_run, nullptr, n);
    }
#ifdef TKCRYPT_HAVE_OPENSSL
    benchmark::RegisterBenchmark(key("MD5", "OpenSSL", n).c_str(), openssl_run, "MD5", n);
#endif
  }
}

// Runs this program again with OpenSSL's processor paths unmasked and
// returns its OpenSSL rates.
std::map<std::string, double> run_native_child(const char *self, int argc, char **argv) {
  std::map<std::string, double> rates;
  std::string cmd = std::string("env -u OPENSSL_ia32cap ") + kChildEnv + "=1 '" + self +
                    "' --benchmark_color=false";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0 ||
        std::strncmp(argv[i], "--benchmark_filter", 18) == 0 ||
        std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0 ||
        std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0)
      cmd += std::string(" '") + argv[i] + "'";
  }
  std::printf("\n-- OpenSSL with all its processor paths --\n");
  std::fflush(stdout);
  FILE *f = popen(cmd.c_str(), "r");
  if (f == nullptr) return rates;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    char name[256];
    double rate = 0;
    if (std::sscanf(line, "RATE %255s %lf", name, &rate) == 2) {
      rates[name] = rate;
    } else {
      std::fputs(line, stdout);
    }
  }
  pclose(f);
  return rates;
}

// Only what ran is printed: columns of routines that ran, rows of sizes
// that ran, ratios where both sides ran ("-" otherwise).
void summary(const std::map<std::string, double> &rates, const std::map<std::string, double> &native) {
  auto mb = [](double r) { return r / 1e6; };
  auto find = [](const std::map<std::string, double> &m, const std::string &k) {
    auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second;
  };
  const char *mask = std::getenv("OPENSSL_ia32cap");
  bool intro = false;
  for (const char *alg : {"SHA1", "MD5"}) {
    bool sha = std::strcmp(alg, "SHA1") == 0;
    std::vector<std::string> all, names;
    if (sha) {
      for (const auto &v : kSha1Variants) all.push_back(v.name);
    } else {
      for (const auto &v : kMd5Variants) all.push_back(v.name);
    }
    all.push_back("selected");
    for (const auto &nm : all) {
      for (size_t n : kSizes) {
        if (rates.count(key(alg, nm, n))) {
          names.push_back(nm);
          break;
        }
      }
    }
    std::vector<size_t> sizes;
    for (size_t n : kSizes) {
      bool ran = rates.count(key(alg, "OpenSSL", n)) || native.count(key(alg, "OpenSSL", n));
      for (const auto &nm : names) ran = ran || rates.count(key(alg, nm, n));
      if (ran) sizes.push_back(n);
    }
    if (sizes.empty()) continue;
    if (!intro) {
      std::printf("\nSummary (MB/s).  OSSL-mask: OpenSSL in this process, OPENSSL_ia32cap=%s;\n"
                  "OSSL-all: OpenSSL with all its paths.  r-mask, r-all: ours/peer throughput,\n"
                  "our best routine over each OpenSSL (above 1 = ours faster).\n",
                  mask ? mask : "(unset)");
      intro = true;
    }
    std::printf("%-5s %6s", alg, "bytes");
    for (const auto &nm : names) std::printf(" %9s", nm.c_str());
    std::printf(" %9s %9s %7s %7s\n", "OSSL-mask", "OSSL-all", "r-mask", "r-all");
    for (size_t n : sizes) {
      double best = 0;
      std::printf("%-5s %6zu", alg, n);
      for (const auto &nm : names) {
        const double r = find(rates, key(alg, nm, n));
        if (r > best) best = r;
        std::printf(" %9s", benchutil::cell(mb(r), "%.1f").c_str());
      }
      const double rm = find(rates, key(alg, "OpenSSL", n));
      const double ra = find(native, key(alg, "OpenSSL", n));
      std::printf(" %9s %9s %7s %7s\n", benchutil::cell(mb(rm), "%.1f").c_str(),
                  benchutil::cell(mb(ra), "%.1f").c_str(),
                  benchutil::cell(best > 0 && rm > 0 ? best / rm : 0, "%.2f").c_str(),
                  benchutil::cell(best > 0 && ra > 0 ? best / ra : 0, "%.2f").c_str());
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  bool child = std::getenv(kChildEnv) != nullptr;
#ifdef TKCRYPT_HAVE_OPENSSL
  // OpenSSL reads its capability mask when the library loads: start again
  // with the mask in place.
  if (!child && std::getenv("OPENSSL_ia32cap") == nullptr && std::getenv(kMaskedEnv) == nullptr) {
    setenv("OPENSSL_ia32cap", kScalarMask, 1);
    setenv(kMaskedEnv, "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("re-executing with OPENSSL_ia32cap");
  }
#endif
  bool noChild = false;
  std::vector<char *> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-child") == 0) {
      noChild = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  register_all(child);
  benchmark::Initialize(&n, args.data());
  Collector collector(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                            : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&collector);
  if (child) {
    for (const auto &[name, rate] : collector.rates) std::printf("RATE %s %.1f\n", name.c_str(), rate);
    return 0;
  }
  std::map<std::string, double> native;
#ifdef TKCRYPT_HAVE_OPENSSL
  char self[4096];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (!noChild && len > 0) {
    self[len] = 0;
    native = run_native_child(self, argc, argv);
  }
#endif
  summary(collector.rates, native);
  benchmark::Shutdown();
  return 0;
}
