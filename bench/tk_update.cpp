// Cost of the object framework on the update path: tk_verify_update over a
// stub 64-byte digest step against calling the same step directly.
//
// Both benchmarks run 1,000,000 calls of 64 bytes.  The summary line gives
// the framework's overhead in percent of the direct call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "toolkit/tk.h"

namespace {

struct StubState {
  uint32_t a;
  uint32_t b;
};

// Both benchmarks run the same machine code for the step: no inlining or
// constant propagation into the direct call.
#if defined(__clang__)
#define TK_BENCH_OPAQUE __attribute__((noinline))
#else
#define TK_BENCH_OPAQUE __attribute__((noipa))
#endif

// A small digest-like step: two running sums over the bytes.
TK_BENCH_OPAQUE int stub_update(void *ctx, const uint8_t *data, uint32_t len,
                                          const TkCancel *) {
  // The sums are kept in locals because data is a byte pointer that may alias the state; working
  // through s would force loads and stores in each round.
  auto *s = static_cast<StubState *>(ctx);
  uint32_t a = s->a, b = s->b;
  for (uint32_t i = 0; i < len; ++i) {
    // b adds up the values a takes, so the order of these two lines matters. From a = 1, b = 0 the
    // bytes 0, 7, 14 give a = 1, 8, 22 and b = 1, 9, 31. Both wrap at 32 bits.
    a += data[i];
    b += a;
  }
  s->a = a;
  s->b = b;
  return 0;
}

// Reports how much context memory the step needs: two 32-bit words, 8 bytes.
int stub_size(uint32_t *size, void *, const TkMethodRecord *, TkOwnerRecord *) {
  *size = sizeof(StubState);
  return 0;
}

// Starts from the same 1 and 0 as BM_DirectStub, so both benchmarks do equal work.
int stub_init(void *ctx, void *, const TkMethodRecord *, TkOwnerRecord *, const TkCancel *) {
  *static_cast<StubState *>(ctx) = StubState{1, 0};
  return 0;
}

// Writes a and then b, each with its low byte first, as 8 bytes. A smaller buffer is refused
// before anything is written, and outLen is then left as it was.
int stub_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut, const TkCancel *) {
  if (maxOut < 8) return ALG_E_OUTPUT_SHORT;
  auto *s = static_cast<StubState *>(ctx);
  for (int i = 0; i < 4; ++i) {
    // For a = 0x01020304 the bytes come out as 04 03 02 01.
    out[i] = static_cast<uint8_t>(s->a >> (8 * i));
    out[4 + i] = static_cast<uint8_t>(s->b >> (8 * i));
  }
  *outLen = 8;
  return 0;
}

// The table that leads the framework to the stub functions. The stub owns no resources, so its
// cleanup entry stays null, as do the two size entries.
const TkMethod kStub = {
    .context_size = {.plain = stub_size},
    .init = {.digest = stub_init},
    .update = {.stream = stub_update},
    .final = {.keyed = stub_final},
    .output_size = {.other = nullptr},
    .block_size = {.other = nullptr},
    .attach_cleanup = {.other = nullptr},
};

const TkAlgInfoMethods kStubInfoMethods = {tk_info_push_empty, digest_make_context, nullptr, 0};
const TkAlgInfoType kStubInfo = {&kStubInfoMethods};
// Hands out the same kStubInfo that kStubRecord points to, so the algorithm object and the method
// list refer to one info type.
int stub_getter(const void **d) {
  *d = &kStubInfo;
  return 0;
}
const TkMethodRecord kStubRecord = {&kStubInfo, 0, nullptr, &kStub, nullptr};
// The list ends with a null entry.
const TkMethodRecord *const kStubList[] = {&kStubRecord, nullptr};

constexpr int64_t kCalls = 1000000;
// Both benchmarks read this one aligned block and fill it with the same bytes, so neither gains
// from data or placement. The values wrap at 8 bits: i = 37 gives 259 - 256 = 3.
alignas(64) uint8_t g_block[64];

void BM_DirectStub(benchmark::State &state) {
  for (int i = 0; i < 64; ++i) g_block[i] = static_cast<uint8_t>(i * 7);
  // The state carries over from call to call and is not reset, as in a digest fed many blocks.
  StubState s{1, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(stub_update(&s, g_block, 64, nullptr));
  }
  // Marks the final sums as used, so the work behind them has to be kept.
  benchmark::DoNotOptimize(s);
  state.SetBytesProcessed(state.iterations() * 64);
}

void BM_TkVerifyUpdate(benchmark::State &state) {
  for (int i = 0; i < 64; ++i) g_block[i] = static_cast<uint8_t>(i * 7);
  TkAlgorithm *alg = nullptr;
  // The steps run in this order and the first non-zero result stops the rest. Set-up stays outside
  // the timed loop, which leaves only the update call to be measured.
  if (tk_alg_create(&alg) != 0 || tk_alg_set_info(alg, stub_getter, nullptr) != 0 ||
      tk_verify_init(alg, nullptr, kStubList, nullptr) != 0) {
    state.SkipWithError("setup failed");
    tk_alg_destroy(&alg);
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(tk_verify_update(alg, g_block, 64, nullptr));
  }
  state.SetBytesProcessed(state.iterations() * 64);
  tk_alg_destroy(&alg);
}

// Reporting aggregates only is what supplies the median that SummaryReporter looks for; with a
// single repetition there would be none.
BENCHMARK(BM_DirectStub)->Iterations(kCalls)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TkVerifyUpdate)->Iterations(kCalls)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median time per call of each benchmark for the summary line.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      // function_name leaves out the iteration and repetition suffixes, so the keys are the plain
      // names that Summary searches for. The time is per call, in nanoseconds by default.
      if (run.aggregate_name == "median")
        median_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Prints nothing unless both medians exist and the divisor is positive. With 40 ns direct and 42
  // ns through the framework it shows throughput 0.952 and overhead 5.0%.
  void Summary() const {
    auto direct = median_.find("BM_DirectStub");
    auto framework = median_.find("BM_TkVerifyUpdate");
    if (direct == median_.end() || framework == median_.end() || direct->second <= 0) return;
    std::printf("tk_verify_update vs direct stub (64 bytes, median of 5 x 1e6 calls): "
                "%.2f ns vs %.2f ns, ours/direct throughput %.3f (above 1 = ours faster), "
                "overhead %.1f%%\n",
                framework->second, direct->second, direct->second / framework->second,
                100.0 * (framework->second / direct->second - 1.0));
  }

 private:
  std::map<std::string, double> median_;
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The medians are only complete once the run has returned.
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
